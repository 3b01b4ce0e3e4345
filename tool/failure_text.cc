#include "tool/failure_text.h"

#include "core/user_text.h"

namespace vardek::tool {
namespace {

const char* Reason(int code) {
  switch (code) {
    case syserr::kFileNotFound:
      return "файл не найден";
    case syserr::kPathNotFound:
      return "папка не найдена";
    case syserr::kAccessDenied:
      return "доступ запрещён";
    case syserr::kNotEnoughMemory:
      return "недостаточно памяти";
    case syserr::kWriteFault:
      return "ошибка записи на устройство";
    case syserr::kReadFault:
      return "ошибка чтения с устройства";
    case syserr::kSharingViolation:
    case syserr::kLockViolation:
      return "файл занят другой программой";
    case syserr::kHandleEof:
      return "файл кончился раньше, чем ожидалось";
    case syserr::kHandleDiskFull:
    case syserr::kDiskFull:
      return "на диске нет места";
    case syserr::kNotSupported:
      return "файловая система этого не позволяет";
    case syserr::kFileExists:
    case syserr::kAlreadyExists:
      return "файл уже существует";
    case syserr::kNotPlainFile:
      return "это ссылка на другой файл или не обычный файл, он не тронут";
  }
  return "";
}

}  // namespace

std::string FailureText(const Status& failure) {
  static constexpr FailureWording kWording{" ", ": ", "", "код", ""};
  return FailureSentence(FailedOperationText(failure.op()), failure, Reason(failure.code()),
                         kWording);
}

}  // namespace vardek::tool
