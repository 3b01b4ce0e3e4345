#include "tool/failure_text.h"

namespace vardek::tool {
namespace {

const char* WhatFailed(Status::Op op) {
  switch (op) {
    case Status::Op::kOpen:
      return "не удалось открыть файл";
    case Status::Op::kRead:
      return "не удалось прочитать файл";
    case Status::Op::kWrite:
      return "не удалось записать файл";
    case Status::Op::kFlush:
      return "не удалось сбросить записанное на диск";
    case Status::Op::kClose:
      return "не удалось закрыть файл";
    case Status::Op::kRename:
      return "не удалось заменить файл новым";
    case Status::Op::kDelete:
      return "не удалось удалить файл";
    case Status::Op::kStat:
      return "не удалось получить сведения о файле";
    case Status::Op::kList:
      return "не удалось прочитать содержимое папки";
    case Status::Op::kVerify:
      return "записанный файл при проверке не совпал с тем, что записывалось";
    case Status::Op::kReadOnly:
      return "файл защищён от записи";
    case Status::Op::kChanged:
      return "файл изменён другой программой после того, как был прочитан";
    case Status::Op::kOutOfMemory:
      return "недостаточно памяти";
    case Status::Op::kNone:
      break;
  }
  return "неизвестная ошибка";
}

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
    case 38:
      return "файл кончился раньше, чем ожидалось";
    case syserr::kHandleDiskFull:
    case syserr::kDiskFull:
      return "на диске нет места";
    case syserr::kFileExists:
    case syserr::kAlreadyExists:
      return "файл уже существует";
  }
  return "";
}

}  // namespace

std::string FailureText(const Status& failure) {
  std::string text = WhatFailed(failure.op());
  if (!failure.path().empty()) text += " " + failure.path();
  if (failure.code() != 0) {
    const std::string reason = Reason(failure.code());
    text += ": ";
    if (!reason.empty()) text += reason + " ";
    text += "(код " + std::to_string(failure.code()) + ")";
  }
  return text;
}

}  // namespace vardek::tool
