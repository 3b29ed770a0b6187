// A library built without position-independent code, so that the loader
// writes the address of its variable into its code when it loads it: what
// releasing the start's code must leave alone.
namespace {
int g_answer = 42;
}

extern "C" int* quor_text_relocated_answer() { return &g_answer; }
