/* An x64 image that is a library, not a program: it passes the image-type
   check but cannot be started. */
int halvekNothing(void) { return 0; }
