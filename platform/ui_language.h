// The language the user chose for the operating system's interface, as a Windows primary
// language identifier (the low 10 bits of a LANGID), so both targets answer in one vocabulary.
#pragma once

namespace morvane::platform {

inline constexpr unsigned kPrimaryLanguageEnglish = 0x09;
inline constexpr unsigned kPrimaryLanguageSpanish = 0x0A;

// Windows: the user's default UI language. Linux: the language of the messages locale
// (LC_ALL, then LC_MESSAGES, then LANG); only English and Spanish are told apart there, any
// other language gives 0.
unsigned UserUiPrimaryLanguage();

inline bool SystemUiLanguageIsSpanish() {
  return UserUiPrimaryLanguage() == kPrimaryLanguageSpanish;
}

}  // namespace morvane::platform
