// Process entry.
#include <cstdio>

int main() {
  // The desktop shell hands control to the application once it exists.
  std::puts("quor: the desktop shell is not built yet");
  return 0;
}
