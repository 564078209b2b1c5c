// The corvalen executable: the entry, given the front-end table built into this program.

#include "corvalen/entry.hpp"

int main(int argc, char** argv) {
  return corvalen::entry::main(argc, argv, corvalen::front_end::embedded());
}
