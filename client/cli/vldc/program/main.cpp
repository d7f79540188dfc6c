// vldc, the console client of VELD: runs one command given on its command
// line, or its interactive loop, and ends with the command's status.

#include "vdcmain.h"

int main(int argc, char **argv) { return vdcMain(argc, argv); }
