// A program of its own, at the usual base 0x400000, that loads Vardek.exe
// with LoadLibrary (as a caller of the exports does) and calls GETSYSFILEVER
// and INITCOMCTL32 by name. Vardek.exe therefore lands away from its
// preferred base, and the loader neither relocates it nor resolves its
// imports: the exports have to manage on their own.
//
// What a call passes on to the system is watched by briefly overwriting the
// start of a system function with a jump to a recorder in this program.
#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <gtest/gtest.h>
#include <oleauto.h>
#include <winternl.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "exports/tests/client_util.h"
#include "tests/e2e/vardek_driver.h"
#include "win/handles.h"
#include "win/text.h"

namespace {

using vardek::exports::IndependentVersion;

// Calls a one-argument stdcall function, returning its st(0) result and how
// far the stack pointer moved over the call (0 when the callee removed its
// argument).
double CallStdcall1(const void* fn, uintptr_t arg, int* stack_change) {
  double result;
  int change;
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "pushl %[arg]\n\t"
      "call *%[fn]\n\t"
      "movl %%esp, %%eax\n\t"
      "subl %%esi, %%eax\n\t"
      "movl %%esi, %%esp"
      : "=t"(result), "=a"(change)
      : [fn] "b"(fn), [arg] "D"(arg)
      : "ecx", "edx", "esi", "memory", "cc");
  *stack_change = change;
  return result;
}

std::wstring VardekPath() {
  return vardek::e2e::WinePath(vardek::win::WideFromUtf8(VARDEK_EXE));
}

BSTR ByteString(const std::string& s) {
  return SysAllocStringByteLen(s.data(), static_cast<UINT>(s.size()));
}

void* SystemFunction(const char* dll, const char* name) {
  HMODULE m = LoadLibraryA(dll);
  return m != nullptr ? reinterpret_cast<void*>(GetProcAddress(m, name)) : nullptr;
}

// Sends every call of `target` to `hook` (same signature) while it lives.
class ScopedJump {
 public:
  ScopedJump(void* target, const void* hook) : target_(static_cast<BYTE*>(target)) {
    std::memcpy(saved_, target_, sizeof(saved_));
    BYTE jump[5] = {0xE9};
    int32_t rel = static_cast<int32_t>(static_cast<const BYTE*>(hook) - (target_ + 5));
    std::memcpy(jump + 1, &rel, sizeof(rel));
    Write(jump);
  }
  ~ScopedJump() { Write(saved_); }
  ScopedJump(const ScopedJump&) = delete;
  ScopedJump& operator=(const ScopedJump&) = delete;

 private:
  void Write(const BYTE (&bytes)[5]) {
    DWORD old = 0;
    VirtualProtect(target_, 5, PAGE_EXECUTE_READWRITE, &old);
    std::memcpy(target_, bytes, 5);
    VirtualProtect(target_, 5, old, &old);
    FlushInstructionCache(GetCurrentProcess(), target_, 5);
  }
  BYTE* target_;
  BYTE saved_[5];
};

// Recorders (one test at a time uses them).
std::vector<BSTR> g_freed;
void WINAPI RecordFree(BSTR s) { g_freed.push_back(s); }  // leaks the string, on purpose

std::string g_fake_system_dir;
UINT WINAPI FakeSystemDirectory(LPSTR buffer, UINT size) {
  if (g_fake_system_dir.size() >= size) return static_cast<UINT>(g_fake_system_dir.size() + 1);
  std::memcpy(buffer, g_fake_system_dir.c_str(), g_fake_system_dir.size() + 1);
  return static_cast<UINT>(g_fake_system_dir.size());
}

std::string g_asked_path;
DWORD WINAPI RecordSizeQuery(LPCSTR path, LPDWORD handle) {
  g_asked_path = path;
  if (handle != nullptr) *handle = 0;
  return 0;
}

std::vector<INITCOMMONCONTROLSEX> g_init_ex;
BOOL WINAPI RecordInitEx(const INITCOMMONCONTROLSEX* icc) {
  g_init_ex.push_back(*icc);
  return TRUE;
}

// A comctl32 without the Ex function, as GetProcAddress tells it.
std::vector<std::string> g_procs_asked;
int g_init_calls = 0;
void WINAPI RecordInit() { ++g_init_calls; }
FARPROC WINAPI GetProcAddressWithoutInitEx(HMODULE, LPCSTR name) {
  if (IS_INTRESOURCE(name)) return nullptr;
  g_procs_asked.push_back(name);
  if (std::string(name) == "InitCommonControls") {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&RecordInit));
  }
  return nullptr;
}

// A GetProcAddress that knows no function named g_unknown_proc and passes
// every other question on to ntdll (the patched function itself cannot be
// called while the jump is in place).
using LdrGetProcedureAddressFn = LONG(NTAPI*)(HMODULE, ANSI_STRING*, ULONG, void**);
LdrGetProcedureAddressFn g_ldr_get_procedure_address = nullptr;
std::string g_unknown_proc;
FARPROC WINAPI GetProcAddressWithoutOne(HMODULE module, LPCSTR name) {
  void* proc = nullptr;
  if (IS_INTRESOURCE(name)) {
    g_ldr_get_procedure_address(module, nullptr, LOWORD(reinterpret_cast<uintptr_t>(name)), &proc);
  } else if (g_unknown_proc != name) {
    ANSI_STRING text;
    text.Buffer = const_cast<char*>(name);
    text.Length = static_cast<USHORT>(std::strlen(name));
    text.MaximumLength = static_cast<USHORT>(text.Length + 1);
    g_ldr_get_procedure_address(module, &text, 0, &proc);
  }
  return reinterpret_cast<FARPROC>(proc);
}

// Each test maps Vardek.exe afresh, so each one meets the image as the
// loader leaves it.
class ExportsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)), 0x400000u);
    module_ = LoadLibraryW(VardekPath().c_str());
    ASSERT_NE(module_, nullptr) << vardek::win::Utf8FromWide(VardekPath()) << " error "
                                << GetLastError();
    get_sys_file_ver_ = reinterpret_cast<void*>(GetProcAddress(module_, "GETSYSFILEVER"));
    init_comctl32_ = reinterpret_cast<void*>(GetProcAddress(module_, "INITCOMCTL32"));
    ASSERT_NE(get_sys_file_ver_, nullptr);
    ASSERT_NE(init_comctl32_, nullptr);
    g_freed.clear();
    g_init_ex.clear();
    g_asked_path.clear();
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }

  double GetSysFileVer(BSTR name) {
    int change = -1;
    double v = CallStdcall1(get_sys_file_ver_, reinterpret_cast<uintptr_t>(name), &change);
    EXPECT_EQ(change, 0) << "the argument must be removed by the callee";
    return v;
  }
  double InitComCtl32(DWORD classes) {
    int change = -1;
    double v = CallStdcall1(init_comctl32_, classes, &change);
    EXPECT_EQ(change, 0) << "the argument must be removed by the callee";
    return v;
  }

  HMODULE module_ = nullptr;
  void* get_sys_file_ver_ = nullptr;
  void* init_comctl32_ = nullptr;
};

TEST_F(ExportsTest, OnlyTheUndecoratedNamesAreExported) {
  EXPECT_EQ(GetProcAddress(module_, "GETSYSFILEVER@4"), nullptr);
  EXPECT_EQ(GetProcAddress(module_, "_GETSYSFILEVER@4"), nullptr);
  EXPECT_EQ(GetProcAddress(module_, "INITCOMCTL32@4"), nullptr);
  EXPECT_NE(module_, GetModuleHandleW(nullptr));
}

TEST_F(ExportsTest, ReadsTheVersionResourceOfSystemFiles) {
  const struct {
    const char* name;
    const wchar_t* wide;
  } kFiles[] = {
      {"comctl32.dll", L"comctl32.dll"},
      {"COMCTL32.DLL", L"comctl32.dll"},
      {"kernel32.dll", L"kernel32.dll"},
      {"oleaut32.dll", L"oleaut32.dll"},
  };
  for (const auto& f : kFiles) {
    SCOPED_TRACE(f.name);
    double expected = IndependentVersion(f.wide);
    ASSERT_GT(expected, 0);
    EXPECT_DOUBLE_EQ(GetSysFileVer(ByteString(f.name)), expected);
  }
}

TEST_F(ExportsTest, FilesWithoutVersionGiveZero) {
  const char* kNames[] = {"no_such_file_vardek.dll", "", "..\\no\\such\\dir.dll"};
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    EXPECT_EQ(GetSysFileVer(ByteString(name)), 0.0);
  }
}

TEST_F(ExportsTest, AlwaysFreesItsArgument) {
  GetSysFileVer(ByteString("comctl32.dll"));  // the first call prepares the image
  ScopedJump watch(SystemFunction("oleaut32.dll", "SysFreeString"),
                   reinterpret_cast<const void*>(&RecordFree));
  for (const char* name : {"comctl32.dll", "no_such_file_vardek.dll"}) {
    SCOPED_TRACE(name);
    g_freed.clear();
    BSTR arg = ByteString(name);
    GetSysFileVer(arg);
    ASSERT_EQ(g_freed.size(), 1u);
    EXPECT_EQ(g_freed[0], arg);
  }
}

// An import that cannot be resolved fails the preparation, and nothing of
// the image may run then; GETSYSFILEVER still frees the string it owns.
TEST_F(ExportsTest, UnpreparedImageStillFreesTheArgument) {
  g_ldr_get_procedure_address = reinterpret_cast<LdrGetProcedureAddressFn>(
      SystemFunction("ntdll.dll", "LdrGetProcedureAddress"));
  ASSERT_NE(g_ldr_get_procedure_address, nullptr);
  g_unknown_proc = "GetFileVersionInfoSizeA";  // one of Vardek.exe's imports
  ScopedJump watch(SystemFunction("oleaut32.dll", "SysFreeString"),
                   reinterpret_cast<const void*>(&RecordFree));
  const BSTR arg = ByteString("comctl32.dll");
  double got;
  {
    ScopedJump missing(SystemFunction("kernel32.dll", "GetProcAddress"),
                       reinterpret_cast<const void*>(&GetProcAddressWithoutOne));
    got = GetSysFileVer(arg);
  }
  EXPECT_EQ(got, 0.0);
  ASSERT_EQ(g_freed.size(), 1u);
  EXPECT_EQ(g_freed[0], arg);
  EXPECT_EQ(InitComCtl32(0), 0.0);  // a failed preparation is not tried again
}

TEST_F(ExportsTest, BuildsThePathFromTheSystemDirectory) {
  const std::string long_dir = "C:\\" + std::string(250, 'd');
  const struct {
    std::string dir, name, path;
  } kCases[] = {
      {"C:\\windows\\system32", "a.dll", "C:\\windows\\system32\\a.dll"},
      {"C:\\", "a.dll", "C:\\a.dll"},  // a root gets no second backslash
      {long_dir, "abcdefghij.dll", (long_dir + "\\abcdefghij.dll").substr(0, 259)},
      {std::string(258, 'x'), "a.dll", std::string(258, 'x') + "\\"},
      {"C:\\w", std::string("ab\0cd", 5), "C:\\w\\ab"},  // up to the first zero byte
  };
  GetSysFileVer(ByteString("comctl32.dll"));
  ScopedJump dir(SystemFunction("kernel32.dll", "GetSystemDirectoryA"),
                 reinterpret_cast<const void*>(&FakeSystemDirectory));
  ScopedJump size(SystemFunction("version.dll", "GetFileVersionInfoSizeA"),
                  reinterpret_cast<const void*>(&RecordSizeQuery));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.dir + " + " + c.name);
    g_fake_system_dir = c.dir;
    g_asked_path = "(not asked)";
    EXPECT_EQ(GetSysFileVer(ByteString(c.name)), 0.0);
    EXPECT_EQ(g_asked_path, c.path);
    EXPECT_LE(g_asked_path.size(), 259u);
  }
}

TEST_F(ExportsTest, InitComCtl32ReportsTheCommonControlsVersion) {
  double expected = IndependentVersion(L"comctl32.dll");
  ASSERT_GT(expected, 0);
  for (DWORD classes : {0x0u, 0xFFu, 0x4000u}) {
    SCOPED_TRACE(classes);
    EXPECT_DOUBLE_EQ(InitComCtl32(classes), expected);
  }
  // The library stays loaded: the classes it registered remain usable.
  HMODULE comctl = GetModuleHandleA("comctl32.dll");
  ASSERT_NE(comctl, nullptr);
  WNDCLASSW wc;
  EXPECT_TRUE(GetClassInfoW(comctl, PROGRESS_CLASSW, &wc));
}

TEST_F(ExportsTest, InitComCtl32PassesTheClassMask) {
  const struct {
    DWORD classes, passed;
  } kCases[] = {
      {0, 0xFF},  // 0 stands for ICC_WIN95_CLASSES
      {0x4000, 0x4000},
      {0x20, 0x20},
      {0xFFFFFFFF, 0xFFFFFFFF},
  };
  InitComCtl32(0);
  ScopedJump watch(SystemFunction("comctl32.dll", "InitCommonControlsEx"),
                   reinterpret_cast<const void*>(&RecordInitEx));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.classes);
    g_init_ex.clear();
    EXPECT_GT(InitComCtl32(c.classes), 0);
    ASSERT_EQ(g_init_ex.size(), 1u);
    EXPECT_EQ(g_init_ex[0].dwSize, 8u);
    EXPECT_EQ(g_init_ex[0].dwICC, c.passed);
  }
}

TEST_F(ExportsTest, InitComCtl32FallsBackToInitCommonControls) {
  const double expected = IndependentVersion(L"comctl32.dll");
  InitComCtl32(0);
  double got;
  {
    ScopedJump without_ex(SystemFunction("kernel32.dll", "GetProcAddress"),
                          reinterpret_cast<const void*>(&GetProcAddressWithoutInitEx));
    got = InitComCtl32(0x4000);
  }
  EXPECT_EQ(g_procs_asked,
            (std::vector<std::string>{"InitCommonControlsEx", "InitCommonControls"}));
  EXPECT_EQ(g_init_calls, 1);
  EXPECT_DOUBLE_EQ(got, expected);
}

// The first calls on a fresh mapping, from several threads at once: one of
// them prepares the image, the others wait for it.
TEST_F(ExportsTest, FirstCallsFromSeveralThreads) {
  double expected = IndependentVersion(L"comctl32.dll");
  const vardek::win::unique_handle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::vector<double> results(8, -1);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] {
      WaitForSingleObject(go.get(), INFINITE);
      int change = -1;
      BSTR name = ByteString("comctl32.dll");
      results[i] = CallStdcall1(get_sys_file_ver_, reinterpret_cast<uintptr_t>(name), &change);
    });
  }
  SetEvent(go.get());
  for (auto& t : threads) t.join();
  for (double r : results) EXPECT_DOUBLE_EQ(r, expected);
}

}  // namespace
