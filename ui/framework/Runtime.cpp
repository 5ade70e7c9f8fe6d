// The setup program is built without exceptions. The standard library's
// throw helpers, which only a broken invariant can reach (a string longer
// than it can ever be, memory exhausted), end the program at once instead of
// unwinding. Defining them here also keeps the library's exception and
// name-demangling machinery out of the executable, which must stay small.
#include <windows.h>

#include <bits/functexcept.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

[[noreturn]] void Abandon() {
  ::FatalAppExitW(0, L"Setup: internal error");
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

// The library's operator new throws bad_alloc and its nothrow forms catch it,
// and its guard for function-local statics throws on recursive
// initialisation: each of those alone links the whole unwinder (some 30 KB).
// These forms end the program or return null instead.
void* operator new(std::size_t n) {
  if (void* p = std::malloc(n ? n : 1)) return p;
  Abandon();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

// Function-local statics: the first byte of the guard says "initialised", the
// word after it is a spin lock held while one thread runs the initialiser.
// A recursive initialisation waits for ever instead of throwing.
namespace {

volatile LONG* GuardLock(int64_t* guard) { return reinterpret_cast<volatile LONG*>(reinterpret_cast<char*>(guard) + 4); }
bool GuardDone(int64_t* guard) {
  return *reinterpret_cast<volatile char*>(guard) != 0;
}

}  // namespace

extern "C" int __cxa_guard_acquire(int64_t* guard) {
  if (GuardDone(guard)) return 0;
  while (::InterlockedCompareExchange(GuardLock(guard), 1, 0) != 0) ::Sleep(0);
  if (GuardDone(guard)) {
    ::InterlockedExchange(GuardLock(guard), 0);
    return 0;
  }
  return 1;
}

extern "C" void __cxa_guard_release(int64_t* guard) {
  *reinterpret_cast<volatile char*>(guard) = 1;
  ::InterlockedExchange(GuardLock(guard), 0);
}

extern "C" void __cxa_guard_abort(int64_t* guard) { ::InterlockedExchange(GuardLock(guard), 0); }

// What the library's own string code (built with exceptions) refers to for
// its catch and cleanup paths. Nothing here ever throws, so none of these can
// be reached; defining them keeps the unwinder out of the executable. (The
// 32-bit build's table-driven unwinding; the 64-bit build unwinds through the
// system and keeps the library's.)
#if defined(__i386__)
extern "C" {
void* __cxa_begin_catch(void*) { Abandon(); }
void __cxa_end_catch() { Abandon(); }
void __cxa_rethrow() { Abandon(); }
int __gxx_personality_v0(int, int, uint64_t, void*, void*) { Abandon(); }
void _Unwind_Resume(void*) { Abandon(); }
}
#endif

// std::string made here with the program's own options, for the few members
// the program calls out of line (the loader's page texts): the library's
// explicit instantiation would bring its whole object, with some 14 KB of
// unwinding tables for members nothing calls, and its type information.
#include <string>
template class std::basic_string<char>;
