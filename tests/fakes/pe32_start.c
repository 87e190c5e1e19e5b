/* The whole of a 32-bit Windows program that the tests need: a valid image. */
void start(void) {}
