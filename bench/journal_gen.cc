#include "bench/journal_gen.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace vardek::bench {
namespace {

const char* const kDevices[] = {
    "Монитор", "Телевизор",        "Принтер",        "Блок питания", "Магнитола",    "Ноутбук",
    "Сканер",  "Усилитель",        "Микроволновка",  "Пылесос",      "Радиотелефон", "ИБП",
    "монитор", "Ёлочная гирлянда", "Системный блок", "Копир"};
const char* const kBrands[] = {"",       " LG",          " Samsung",  " HP",
                               " Canon", " Рубин",       " Горизонт", " Philips",
                               " Sony",  " Электроника", " Aiwa"};
const char* const kSymptoms[] = {"Не включается",     "нет изображения",
                                 "Нет звука",         "Шум и треск",
                                 "Мигает индикатор",  "Не печатает",
                                 "Полосы на экране",  "Самопроизвольно выключается",
                                 "Не заряжается",     "Греется",
                                 "Запах гари",        "Не видит диск",
                                 "Ошибка E-04",       "не реагирует на пульт",
                                 "Ёмкость не держит", "Искажения цвета"};
const char* const kSurnames[] = {"Иванов",  "Петров",   "Сидоров", "Кузнецов", "Смирнов",
                                 "Попова",  "Васильев", "Соколов", "Михайлов", "Новикова",
                                 "Фёдоров", "Морозов",  "Волков",  "Алексеев", "Лебедев"};
const char* const kLines[] = {"Вздулись конденсаторы C12, C14 - заменены.",
                              "Пробит диодный мост, заменён.",
                              "Обрыв предохранителя FU1 (2А).",
                              "Холодная пайка строчного трансформатора, пропаяно.",
                              "Чистка, смазка механизма.",
                              "Заменён шлейф матрицы.",
                              "Прошивка обновлена до версии 2.1.",
                              "Проверено под нагрузкой 2 часа - норма.",
                              "Замена ремня привода.",
                              "Выдано клиенту, гарантия 3 мес.",
                              "Заказана плата питания № 6870.",
                              "Неисправен ключевой транзистор Q801, заменён на аналог."};

template <size_t N>
const char* Pick(std::mt19937& rng, const char* const (&list)[N]) {
  return list[rng() % N];
}

}  // namespace

std::string To1251(std::string_view s) {
  std::string out;
  for (size_t k = 0; k < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[k]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++k;
      continue;
    }
    unsigned cp = 0;
    size_t len = 1;
    if ((c & 0xE0) == 0xC0 && k + 1 < s.size()) {
      cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[k + 1]) & 0x3Fu);
      len = 2;
    } else if ((c & 0xF0) == 0xE0 && k + 2 < s.size()) {
      cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[k + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(s[k + 2]) & 0x3Fu);
      len = 3;
    }
    k += len;
    if (cp >= 0x410 && cp <= 0x44F) {
      out += static_cast<char>(0xC0 + (cp - 0x410));
    } else if (cp == 0x401) {
      out += '\xA8';
    } else if (cp == 0x451) {
      out += '\xB8';
    } else if (cp == 0x2116) {
      out += '\xB9';
    } else {
      out += '?';
    }
  }
  return out;
}

std::vector<RepairRecord> MakeJournal(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<RepairRecord> out(static_cast<size_t>(n));
  for (RepairRecord& r : out) {
    StoreFieldText(r, Field::kDevice,
                   To1251(std::string(Pick(rng, kDevices)) + Pick(rng, kBrands)));
    StoreFieldText(r, Field::kSymptom, To1251(Pick(rng, kSymptoms)));
    StoreFieldText(r, Field::kTechnician, To1251(Pick(rng, kSurnames)));
    std::string diagnosis;
    const int lines = 1 + static_cast<int>(rng() % 8);
    for (int l = 0; l < lines; ++l) {
      if (l > 0) diagnosis += "\r\n";
      diagnosis += To1251(Pick(rng, kLines));
    }
    StoreFieldText(r, Field::kDiagnosis, diagnosis);
  }
  return out;
}

bool WriteJournalFile(const std::string& path, int n, uint32_t seed, const RecordEdit& edit) {
  constexpr int kChunk = 4096;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = true;
  for (int first = 0; ok && first < n; first += kChunk) {
    std::vector<RepairRecord> chunk =
        MakeJournal(std::min(kChunk, n - first), seed + static_cast<uint32_t>(first / kChunk));
    if (edit) {
      for (size_t k = 0; k < chunk.size(); ++k) edit(first + static_cast<int>(k), chunk[k]);
    }
    ok = std::fwrite(chunk.data(), kRecordSize, chunk.size(), f) == chunk.size();
  }
  return std::fclose(f) == 0 && ok;
}

}  // namespace vardek::bench
