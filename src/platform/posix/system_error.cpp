/*
 * Maps errno values to fixed Russian sentences through one switch, keeping no state.
 */
#include "platform/posix/system_error.h"

#include <cerrno>

namespace tarnlow::platform::posix {

// Works from the number passed in and does not read errno, so a caller can save the value right
// after the failed call and ask for the text later.
std::string SystemErrorText(int error) {
  switch (error) {
    case ENOENT:
      return "Не удается найти указанный файл.";
    case ENOTDIR:
      return "Системе не удается найти указанный путь.";
    case EACCES:
    case EPERM:
      return "Отказано в доступе.";
    case EROFS:
      return "Носитель защищен от записи.";
    case EEXIST:
      return "Файл уже существует.";
    case EISDIR:
      return "Отказано в доступе: это папка.";
    case ENOTEMPTY:
      return "Папка не пуста.";
    case EBUSY:
    case ETXTBSY:
    // Where EAGAIN has the same value as EWOULDBLOCK, it lands here too; a separate case for it
    // would then be a duplicate label and fail to compile.
    case EWOULDBLOCK:
      return "Процесс не может получить доступ к файлу, так как этот файл занят другим процессом.";
    case ENOSPC:
    case EDQUOT:
      return "Недостаточно места на диске.";
    case EFBIG:
      return "Размер файла превышает допустимый предел.";
    case ENAMETOOLONG:
      return "Имя файла или его расширение имеет слишком большую длину.";
    case ELOOP:
      return "Имя файла не может быть разрешено системой.";
    case EXDEV:
      return "Системе не удается переместить файл на другой диск.";
    case EMFILE:
    case ENFILE:
      return "Системе не удается открыть файл: открыто слишком много файлов.";
    case ENOMEM:
      return "Недостаточно памяти для обработки команды.";
    case EINVAL:
      return "Параметр задан неверно.";
    case ENOTSUP:
      return "Запрос не поддерживается.";
    case EIO:
      return "Запрос не был выполнен из-за ошибки ввода/вывода на устройстве.";
    case ENXIO:
    case ENODEV:
      return "Устройство не готово.";
    default:
      // The number is kept in the text, since it is all that identifies an unlisted error.
      return "Системная ошибка " + std::to_string(error) + ".";
  }
}

}  // namespace tarnlow::platform::posix
