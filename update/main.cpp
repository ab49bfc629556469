// tirven-update: converts the TIRVEN configuration files to the 6.01 layout.

#include "update/entry.h"

int main(int argc, char** argv) {
  return ProgramMain(argc, argv);
}
