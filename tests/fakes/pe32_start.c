/* The whole of a Windows program that the tests need, built 32- and 64-bit: a valid image. */
void start(void) {}
