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

int main(int argc, char** argv) {
#ifdef _WIN32
  SetUnhandledExceptionFilter(endOnCrash);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
#endif
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
