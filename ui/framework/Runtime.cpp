// The setup program is built without exceptions. The standard library's
// throw helpers, which only a broken invariant can reach (a string longer
// than it can ever be, memory exhausted), end the program at once instead of
// unwinding. Defining them here also keeps the library's exception and
// name-demangling machinery out of the executable, which must stay small.
#include <windows.h>

#include <bits/functexcept.h>

namespace {

[[noreturn]] void Abandon() {
  ::FatalAppExitA(0, "Setup: internal error");
  ::ExitProcess(3);
}

}  // namespace

namespace std {

void __throw_bad_alloc() { Abandon(); }
void __throw_bad_array_new_length() { Abandon(); }
void __throw_logic_error(const char*) { Abandon(); }
void __throw_length_error(const char*) { Abandon(); }
void __throw_out_of_range(const char*) { Abandon(); }
void __throw_out_of_range_fmt(const char*, ...) { Abandon(); }
void __throw_invalid_argument(const char*) { Abandon(); }

}  // namespace std

namespace __gnu_cxx {

void __verbose_terminate_handler() { Abandon(); }

}  // namespace __gnu_cxx
