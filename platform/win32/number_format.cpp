/*
 * Turns an integer into text grouped as the user's regional settings ask, without decimals. The
 * separators, grouping, leading zero and negative style are queried afresh on each call, each with
 * its own fallback, and handed to GetNumberFormatEx in one NUMBERFMTW. If that call fails, the
 * plain digits are returned instead.
 */
#include "platform/number_format.h"

#include <windows.h>

#include <string>

#include "platform/text.h"

namespace morvane::platform {
namespace {

std::wstring LocaleText(LCTYPE type, const wchar_t* fallback) {
  wchar_t buffer[16] = {};
  const int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, buffer, 16);
  // The count includes the terminator, so 1 means an empty text and 0 a failure; both give the
  // fallback.
  return n > 1 ? std::wstring(buffer, static_cast<std::size_t>(n - 1)) : std::wstring(fallback);
}

UINT LocaleNumber(LCTYPE type, UINT fallback) {
  DWORD value = 0;
  // LOCALE_RETURN_NUMBER writes a binary DWORD into the buffer, whose size is still counted in
  // wchar_t: 4 / 2 = 2.
  const int n =
      GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type | LOCALE_RETURN_NUMBER,
                      reinterpret_cast<wchar_t*>(&value), sizeof(value) / sizeof(wchar_t));
  return n > 0 ? value : fallback;
}

// LOCALE_SGROUPING lists group sizes from the decimal point leftwards, "3;0" meaning "3, then 3
// again and again". NUMBERFMTW.Grouping packs the same list into decimal digits and repeats its
// last group unless it ends in 0, so "3;0" -> 3, "3;2;0" -> 32, and "3" (no repetition) -> 30.
UINT GroupingFromLocale(const std::wstring& spec) {
  UINT packed = 0;
  bool repeats = false;
  for (std::size_t i = 0; i < spec.size(); ++i) {
    const wchar_t c = spec[i];
    if (c < L'0' || c > L'9') {
      continue;
    }
    if (c == L'0' && i + 1 == spec.size()) {
      repeats = true;
      break;
    }
    packed = packed * 10 + static_cast<UINT>(c - L'0');
  }
  return repeats ? packed : packed * 10;
}

}  // namespace

std::string FormatGroupedInteger(std::int64_t value) {
  const std::wstring digits = std::to_wstring(value);
  std::wstring decimal = LocaleText(LOCALE_SDECIMAL, L".");
  std::wstring thousand = LocaleText(LOCALE_STHOUSAND, L",");
  NUMBERFMTW format{};
  format.NumDigits = 0;
  format.LeadingZero = LocaleNumber(LOCALE_ILZERO, 1);
  format.Grouping = GroupingFromLocale(LocaleText(LOCALE_SGROUPING, L"3;0"));
  // The format only points at these strings, so both must stay alive and unchanged until
  // GetNumberFormatEx returns.
  format.lpDecimalSep = decimal.data();
  format.lpThousandSep = thousand.data();
  format.NegativeOrder = LocaleNumber(LOCALE_INEGNUMBER, 1);

  wchar_t buffer[96] = {};
  const int n = GetNumberFormatEx(LOCALE_NAME_USER_DEFAULT, 0, digits.c_str(), &format, buffer,
                                  static_cast<int>(sizeof(buffer) / sizeof(buffer[0])));
  if (n <= 1) {
    return WideToUtf8(digits);
  }
  return WideToUtf8(std::wstring_view(buffer, static_cast<std::size_t>(n - 1)));
}

}  // namespace morvane::platform
