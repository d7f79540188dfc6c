// vldc, the console client of VELD: runs one command given on its command
// line, or its interactive loop, and ends with the command's status.

#include "vdcmain.h"
#include "progtext.h"

int main(int argc, char **argv) {
  platProgramTextInPage(argc, argv);
  return vdcMain(argc, argv);
}
