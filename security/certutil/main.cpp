// certutil: the certificate-signing command. Reads one certificate request
// on standard input and writes the signed certificate to standard output;
// the key ring is named with -k and the validity in days with -p.

#include "certutil.h"

int main(int argc, char **argv) { certutilmain(argc, argv); }
