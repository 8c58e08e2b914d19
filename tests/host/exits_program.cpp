// A stand-in for a new version that does not start: it answers --version like the program (9.9.9), and
// otherwise ends at once with exit code 1, before it would listen. The update tests pad it past 1 MiB.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("9.9.9");
    return 0;
  }
  return 1;
}
