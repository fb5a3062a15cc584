// The tests' main: on Windows a crash must end the process with a fixed code, never a dialog or a silent 0.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

namespace {
LONG WINAPI endOnCrash(EXCEPTION_POINTERS*) {
  TerminateProcess(GetCurrentProcess(), 70);
  return EXCEPTION_EXECUTE_HANDLER;
}
}  // namespace
#endif

#ifndef _WIN32
// fontconfig keeps the configuration FcInit loads until FcFini, which a process sharing it with a toolkit
// never calls; LeakSanitizer reports that memory as lost. It is the library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  SetUnhandledExceptionFilter(endOnCrash);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
#endif
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
