// Holds a named mutex, made with the system's default security as any user's program makes it,
// for the Windows test run (scripts/test-windows): a process of another account that took the
// agent's single-instance name first.
//   hold-mutex NAME SECONDS   prints "holding NAME" once it holds the mutex, and ends after SECONDS
// Exit status: 0 after the wait, 1 when the mutex could not be made, 2 for bad usage.

#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: hold-mutex NAME SECONDS\n", stderr);
    return 2;
  }
  HANDLE mutex = CreateMutexW(nullptr, FALSE, argv[1]);
  if (mutex == nullptr) {
    std::fprintf(stderr, "CreateMutexW failed with code %lu\n", GetLastError());
    return 1;
  }
  std::printf("holding %ls\n", argv[1]);
  std::fflush(stdout);
  Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)) * 1000);
  CloseHandle(mutex);
  return 0;
}
