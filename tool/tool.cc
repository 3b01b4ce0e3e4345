#include "tool/tool.h"

#include "core/exit_save.h"
#include "core/history.h"
#include "core/merge_guard.h"
#include "tool/commands.h"
#include "tool/text_codec.h"

namespace vardek::tool {
namespace {

constexpr char kProgram[] = "vardek-tool";

struct OptionSpec {
  const char* name;
  bool takes_value;
};

// One command; --help lists exactly the rows of this table.
struct CommandSpec {
  const char* name;
  const char* summary;  // one line for the overall --help
  const char* usage;    // operands and options after the name
  std::string help;     // the command's own --help, after the usage line
  std::vector<OptionSpec> options;
  size_t min_operands;
  size_t max_operands;
  int (*run)(Context&, const Invocation&);
  // The operand that names the journal the command saves, -1 for none: its
  // history is compacted after the command (CompactAfterSave).
  int saved_journal = -1;
  // The operand that names the journal: leftovers of its interrupted saves
  // are recovered before the command (RecoverLeftovers).
  int journal = 0;
};

// What merge and import remove unasked, for their --help.
std::string RemovalLimitText() {
  return std::to_string(kMassRemoval.percent) + "% записей (и не меньше " +
         std::to_string(kMassRemoval.at_least) + ")";
}

const std::vector<CommandSpec>& Commands() {
  static const std::vector<CommandSpec> kCommands = {
      {"export", "выгрузить журнал в таблицу (CSV)",
       "[--separator \";\"|\",\"|tab] ЖУРНАЛ ТАБЛИЦА.csv",
       "Записывает все записи журнала в таблицу: по строке на запись, столбцы\n"
       "«Номер», «Устройство», «Признак», «Фамилия», «Диагноз» под строкой заголовка.\n"
       "Тексты такие, как их показывает окно программы: без пробелов в конце,\n"
       "строки диагноза остаются строками внутри ячейки. Файл в UTF-8 с меткой\n"
       "порядка байтов, строки кончаются CR LF, поле в кавычках, где это нужно.\n"
       "\n"
       "  --separator \";\"|\",\"|tab  разделитель столбцов, по умолчанию «;»: такую\n"
       "                          таблицу электронная таблица в русской локали\n"
       "                          открывает сразу по столбцам. Берите его в\n"
       "                          кавычки: без них командная строка считает «;»\n"
       "                          концом команды\n"
       "\n"
       "Файл ТАБЛИЦА.csv заменяется. Журнал не меняется. Изменённую таблицу\n"
       "возвращает в журнал vardek-tool import.\n"
       "Код завершения: 0 — выгружено, 2 — ошибка.\n",
       {{"--separator", true}}, 2, 2, RunExport},
      {"import", "внести в журнал таблицу (CSV): правку выгрузки или новые записи",
       "[--dry-run] [--update|--add] [--base ВЕРСИЯ] [--encoding КОДИРОВКА] [--allow-removal] "
       "ТАБЛИЦА.csv ЖУРНАЛ",
       "Вносит таблицу в журнал. Таблица, выгруженная export и изменённая в\n"
       "электронной таблице, — правка: изменённые ячейки, удалённые и новые строки\n"
       "применяются к той версии журнала, с которой сделана выгрузка (она\n"
       "находится сама по содержимому среди журнала и версий из его истории),\n"
       "через то же объединение, что у merge, так что изменения, сделанные в\n"
       "программе после выгрузки, остаются. Записи не удваиваются.\n"
       "Таблица — правка, если больше половины её строк взяты из одной версии\n"
       "журнала: совпадают с её записями или стоят под номерами своих записей\n"
       "и изменены не больше чем наполовину. Таблица без таких строк\n"
       "добавляется новыми записями. Если их меньше половины, команда ничего не\n"
       "меняет и просит выбрать --update или --add.\n"
       "\n"
       "Выводится, что сделано, и по записям — каждое изменяемое поле (было →\n"
       "стало), удалённые и новые записи: так видно, если электронная таблица\n"
       "сама переделала значения (0123 → 123, 1/2 → дата).\n"
       "\n"
       "  --dry-run       ничего не менять, только показать, что было бы сделано\n"
       "  --update        применить как правку, сколько бы общих записей ни было\n"
       "  --add           добавить все строки новыми записями\n"
       "  --base ВЕРСИЯ   файл версии, с которой сделана выгрузка (например, из\n"
       "                  истории: vardek-tool history); без него она ищется сама\n"
       "  --encoding КОДИРОВКА  utf-8, utf-16le, utf-16be или windows-1251; без\n"
       "                  него — по метке в начале файла, иначе UTF-8, если весь\n"
       "                  текст в UTF-8, иначе Windows-1251 (кодировка, которую\n"
       "                  выбрали, выводится первой строкой)\n"
       "  --allow-removal внести правку, даже если она удаляет из журнала больше\n"
       "                  " + RemovalLimitText() + "; без него такая правка\n"
       "                  не вносится: так много строк теряет обычно таблица,\n"
       "                  сохранённая после отбора строк (--dry-run это покажет)\n"
       "\n"
       "Столбцы: первая строка — заголовок, если в ней названия столбцов, как\n"
       "их пишет export (в любом порядке; столбец «Номер» можно опустить или\n"
       "назвать «№», «N», «#», «No»; нет столбца — поле остаётся пустым), или\n"
       "если в первом столбце не число. Свои столбцы таблицы («Стоимость»)\n"
       "пропускаются, когда есть столбцы всех четырёх полей; если какого-то\n"
       "нет, импорт отменяется с его названием. Без заголовка с названиями —\n"
       "пять столбцов в порядке export. Разделитель «;», «,» или табуляция\n"
       "определяется сам. Пустые строки пропускаются, их число выводится.\n"
       "Книгу (.xlsx, .ods, .xls) команда не читает и говорит, как сохранить\n"
       "её таблицу как CSV.\n"
       "\n"
       "Всё или ничего: строка с неверным числом полей или неправильными\n"
       "кавычками отменяет весь импорт с номером строки (как в электронной\n"
       "таблице: заголовок — строка 1), журнал остаётся прежним. Текст длиннее\n"
       "поля обрезается, как в программе, символы, которых нет в Windows-1251,\n"
       "заменяются на «?», управляющие символы (табуляция, перевод строки вне\n"
       "диагноза) — на пробел; всё это перечисляется (строка, столбец, что\n"
       "изменено). Журнала нет — он создаётся. Журнал записывается так же\n"
       "надёжно, как при выходе из программы, его прежняя версия остаётся в\n"
       "истории.\n"
       "Код завершения: 0 — внесено (или --dry-run), 2 — ошибка или таблицу\n"
       "нельзя отнести ни к правке, ни к новым записям; журнал не изменён.\n",
       {{"--dry-run", false},
        {"--update", false},
        {"--add", false},
        {"--base", true},
        {"--encoding", true},
        {kAllowRemoval, false}},
       2,
       2,
       RunImport,
       1,
       1},
      {"find", "найти записи, содержащие текст", "ТЕКСТ ЖУРНАЛ",
       "Выводит все записи, в которых есть ТЕКСТ, по строке на запись: номер,\n"
       "устройство, признак, через табуляцию (табуляция и переводы строк внутри\n"
       "полей выводятся пробелами). Ищет по правилу поиска программы: русские\n"
       "буквы — в любом регистре; латинское слово в любом регистре находит то,\n"
       "что в записи написано целиком строчными или целиком заглавными буквами,\n"
       "а слово вперемешку (Sony) — только если набрать его так же (Sony).\n"
       "Если ничего не найдено, об этом говорится в потоке ошибок.\n"
       "Код завершения: 0 — найдено, 1 — ничего не найдено, 2 — ошибка.\n",
       {}, 2, 2, RunFind, -1, 1},
      {"report", "записать выборку, как программа (Temp.txt)", "[--append] ТЕКСТ ЖУРНАЛ [ФАЙЛ]",
       "Записывает выборку по ТЕКСТУ (ищет как find) точно так же, как\n"
       "программа: каждую подходящую запись строкой\n"
       "12,\"устройство\",\"признак\",\"диагноз\", где 12 — номер записи в журнале,\n"
       "в файл ФАЙЛ (по умолчанию Temp.txt в текущей папке). Если запись не\n"
       "удалась, файл возвращается к прежней длине.\n"
       "\n"
       "  --append   дописать к файлу, а не заменить его\n"
       "\n"
       "Код завершения: 0 — выборка записана, 2 — ошибка.\n",
       {{"--append", false}}, 2, 3, RunReport, -1, 1},
      {"check", "проверить, цел ли журнал", "ЖУРНАЛ",
       "Проверяет журнал: только целые записи и ничего после них, нет нулевых\n"
       "байтов и управляющих символов в полях (CR LF в диагнозе разделяет его\n"
       "строки и допустим), записи в порядке сохранения программы, нет\n"
       "одинаковых записей. Каждое замечание называет номера записей.\n"
       "Журнал не меняется.\n"
       "Код завершения: 0 — журнал в порядке, 1 — есть замечания, 2 — журнал не\n"
       "прочитать.\n",
       {}, 1, 1, RunCheck},
      {"history", "показать сохранённые версии журнала", "ЖУРНАЛ",
       "Перечисляет версии журнала, которые сохранения программы (и команды\n"
       "import, restore, merge) оставили в папке истории рядом с ним\n"
       "(ЖУРНАЛ.history), новые первыми: номер, дата и время, когда версию\n"
       "заменило сохранение, число записей, размер в байтах, имя файла.\n"
       "Журнал не меняется.\n"
       "Код завершения: 0 — список выведен (в том числе пустой), 2 — ошибка.\n",
       {}, 1, 1, RunHistory},
      {"restore", "сделать журналом одну из сохранённых версий", "ЖУРНАЛ ВЕРСИЯ",
       "Делает журналом версию из истории: ВЕРСИЯ — её номер в списке history\n"
       "(1 — самая новая) или имя её файла. Журнал заменяется так же надёжно,\n"
       "как при выходе из программы, а нынешний журнал сначала сохраняется в\n"
       "истории, так что и восстановление можно отменить. Программа в это время\n"
       "должна быть закрыта.\n"
       "Код завершения: 0 — восстановлено, 2 — ошибка, журнал не изменён.\n",
       {}, 2, 2, RunRestore, 0},
      {"merge", "объединить с журналом изменения из другого файла",
       "ЖУРНАЛ [ФАЙЛ] [--base ВЕРСИЯ] [--allow-removal]",
       "Объединяет с журналом изменения, сделанные в ФАЙЛЕ (резервном файле\n"
       "BASE.DAT.rescued-..., копии журнала, изменённой отдельно), так же, как\n"
       "программа объединяет изменения двух своих копий: что из исходной версии\n"
       "удалено или изменено в ФАЙЛЕ, удаляется из журнала, что добавлено —\n"
       "добавляется; если одну запись изменили в обоих, остаются оба текста.\n"
       "Журнал записывается так же надёжно, как при выходе из программы, его\n"
       "прежняя версия остаётся в истории. Файл, все изменения которого уже\n"
       "есть в журнале, ничего не меняет.\n"
       "\n"
       "Резервный файл изменений сеанса (BASE.DAT.rescued-....changes: только\n"
       "добавленные и исправленные в сеансе записи, не журнал) вливается как\n"
       "изменения: его записи, которых нет в журнале, добавляются, ничего не\n"
       "удаляется.\n"
       "\n"
       "Другой файл объединяется, только если это целый журнал этого журнала:\n"
       "длина — целое число записей (не 0), в записях нет нулевых байтов и\n"
       "управляющих символов (как проверяет check), и хотя бы одна запись есть\n"
       "в журнале или в версии из его истории. Иначе (пустой или обрезанный\n"
       "файл, не записи, другой журнал) журнал и файл не меняются.\n"
       "\n"
       "Без ФАЙЛА объединяет копии журнала, которые программа синхронизации\n"
       "папки (Syncthing и другие) оставила рядом с ним при одновременных\n"
       "изменениях на двух рабочих местах (BASE.sync-conflict-....DAT), старые\n"
       "первыми, как программа при запуске, и удаляет каждую, как только журнал\n"
       "её содержит: для рабочего места, где программу не запускают (ночное\n"
       "задание).\n"
       "\n"
       "  --base ВЕРСИЯ   файл, с которого начат ФАЙЛ (например, версия из\n"
       "                  истории). Без него исходной считается та из версий\n"
       "                  истории — и сам журнал, если ФАЙЛ записан не раньше\n"
       "                  него и это не резервный файл и не копия программы\n"
       "                  синхронизации; для резервного файла только версии,\n"
       "                  заменённые до его записи, — от которой ФАЙЛ\n"
       "                  отличается меньше всего (одинаковые версии — одна\n"
       "                  версия); если две разные версии одинаково близки,\n"
       "                  команда просит указать --base. Если исходной версии\n"
       "                  нет, из журнала ничего не удаляется: добавляются\n"
       "                  записи ФАЙЛА, которых в журнале нет.\n"
       "  --allow-removal объединить, даже если из журнала удаляется больше\n"
       "                  " + RemovalLimitText() + "; без него такое\n"
       "                  объединение не делается: так много удаляет обычно\n"
       "                  файл, в котором нет части журнала\n"
       "\n"
       "Код завершения: 0 — объединено, 2 — ошибка, журнал не изменён (без\n"
       "ФАЙЛА: хотя бы одна копия не объединена и оставлена).\n",
       {{"--base", true}, {kAllowRemoval, false}}, 1, 2, RunMerge, 0},
  };
  return kCommands;
}

bool IsHelp(const std::string& a) { return a == "--help" || a == "-h"; }
bool IsVersion(const std::string& a) { return a == "--version"; }

std::string Usage(const CommandSpec& c) {
  return std::string("Использование: ") + kProgram + " " + c.name + " " + c.usage + "\n";
}

std::string OverallHelp() {
  std::string text = std::string(kProgram) +
                     " — журнал ремонтов Vardek из командной строки.\n\n"
                     "Использование: " + kProgram + " КОМАНДА ПАРАМЕТРЫ\n\nКоманды:\n";
  for (const CommandSpec& c : Commands()) {
    std::string name = c.name;
    name.resize(10, ' ');
    text += "  " + name + c.summary + "\n";
  }
  text += std::string("\n") + kProgram +
          " КОМАНДА --help — подробно о команде; " + kProgram + " --version — версия.\n\n"
          "Коды завершения: 0 — успешно; 1 — команда выполнена, и ей есть что сказать\n"
          "(find ничего не нашёл, check нашёл замечания); 2 — ошибка.\n";
  return text;
}

const CommandSpec* FindCommand(const std::string& name) {
  for (const CommandSpec& c : Commands()) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// Checks the arguments of `c`; "" when they fit, else what is wrong.
std::string ParseArguments(const CommandSpec& c, const std::vector<std::string>& args,
                           Invocation* inv) {
  bool options_end = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options_end || a.size() < 2 || a.compare(0, 2, "--") != 0) {
      inv->operands.push_back(a);
      continue;
    }
    if (a == "--") {
      options_end = true;
      continue;
    }
    const size_t eq = a.find('=');
    const std::string name = a.substr(0, eq);
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& o : c.options) {
      if (name == o.name) spec = &o;
    }
    if (spec == nullptr) return "неизвестный параметр " + a;
    if (!spec->takes_value) {
      if (eq != std::string::npos) return "параметр " + name + " не принимает значения";
      inv->options[name] = "";
    } else if (eq != std::string::npos) {
      inv->options[name] = a.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      inv->options[name] = args[++i];
    } else {
      return "у параметра " + name + " нет значения";
    }
  }
  if (inv->operands.size() < c.min_operands) return "не хватает параметров";
  if (inv->operands.size() > c.max_operands) return "лишний параметр " + inv->operands.back();
  return "";
}

// After a command saved a journal: its history compacted (core/history.h),
// once the command has told its result. Not beside the command: a merge and
// a restore read the versions the compaction replaces.
void CompactAfterSave(Context& ctx, const std::string& journal) {
  const std::string data = ResolveDataFile(ctx.env, AbsolutePath(ctx.env, journal));
  std::vector<HistoryVersion> versions;
  if (!ListHistory(ctx.env, data, &versions).ok()) return;
  // How much there is to compress: the plain versions but the newest.
  uint64_t records = 0;
  for (size_t k = 1; k < versions.size(); ++k) {
    FileInfo info;
    if (!versions[k].compressed && ctx.env.Stat(versions[k].path, &info).ok()) {
      records += RecordsInLength(info.size);
    }
  }
  ProgressLine progress(ctx.console, "Сжатие истории", records);
  progress.Busy();
  CompactHistory(ctx.env, data, nullptr);
}

// Before a command on `journal`: what an interrupted save left beside it
// (a killed vardek-tool or program) renamed aside, as the program does at
// start (RecoverInterruptedSave), and said.
void RecoverLeftovers(Context& ctx, const std::string& journal) {
  for (const auto& [from, to] :
       RecoverInterruptedSave(ctx.env, AbsolutePath(ctx.env, journal))) {
    Warn(ctx, "прерванное сохранение журнала оставило файл " + from + "; он переименован в " +
                  to + " (что в нём: vardek-tool check " + to + ")");
  }
}

}  // namespace

void Warn(Context& ctx, std::string_view text) {
  ctx.console.Err(std::string(kProgram) + ": " + std::string(text) + "\n");
}

int Fail(Context& ctx, std::string_view text) {
  Warn(ctx, text);
  return kExitError;
}

std::string ArgumentTo1251(const std::string& utf8) {
  // Arguments come from the system as UTF-8 on every platform; a byte that
  // is not UTF-8 (a Linux terminal in another encoding) is no character
  // of the code page either.
  return To1251FromUtf8(utf8);
}

int RunTool(const std::vector<std::string>& args, Env& env, Console& console) {
  Context ctx{env, console};
  if (args.empty()) {
    console.Err(OverallHelp());
    return kExitError;
  }
  if (IsHelp(args[0])) {
    console.Out(OverallHelp());
    return kExitOk;
  }
  if (IsVersion(args[0])) {
    console.Out(std::string(kProgram) + " " + VARDEK_TOOL_VERSION + "\n");
    return kExitOk;
  }
  const CommandSpec* c = FindCommand(args[0]);
  if (c == nullptr) {
    return Fail(ctx, "неизвестная команда «" + args[0] + "»; список команд: " + kProgram +
                         " --help");
  }
  for (size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
    if (IsHelp(args[i])) {
      console.Out(Usage(*c) + "\n" + c->help);
      return kExitOk;
    }
  }
  Invocation inv;
  const std::string wrong = ParseArguments(*c, args, &inv);
  if (!wrong.empty()) {
    console.Err(std::string(kProgram) + " " + c->name + ": " + wrong + "\n" + Usage(*c));
    return kExitError;
  }
  RecoverLeftovers(ctx, inv.operands[c->journal]);
  const int rc = c->run(ctx, inv);
  // A dry run saved nothing, and so changes nothing in the history either.
  if (rc == kExitOk && c->saved_journal >= 0 && !inv.Has("--dry-run")) {
    CompactAfterSave(ctx, inv.operands[c->saved_journal]);
  }
  return rc;
}

}  // namespace vardek::tool
