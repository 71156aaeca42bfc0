// The window's sentences with holes, filled, in both languages. The expected texts are spelled
// as their UTF-8 bytes, so a build that turned the accents or the middle dot of the source into
// other bytes fails here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "antibot/anti_bot.h"
#include "flow/check_flow.h"

namespace morvane::flow {
namespace {

TEST(WindowTexts, SentencesWithHolesReadAsBefore) {
  struct Case {
    std::string got;
    const char* expected;
  } cases[] = {
      {IncompleteCountdownText(8, 2, false),
       "Update incomplete \xC2\xB7 retrying in 8s (attempt 2 of 6)"},
      {IncompleteCountdownText(1, 6, false),
       "Update incomplete \xC2\xB7 retrying in 1s (attempt 6 of 6)"},
      {IncompleteCountdownText(8, 2, true),
       "Actualizaci\xC3\xB3n incompleta \xC2\xB7 reintento en 8s (intento 2 de 6)"},
      {BlockedCountdownText(20, false),
       "Waiting for Windows Security to allow Morvane \xC2\xB7 retrying in 20s"},
      {BlockedCountdownText(1, true),
       "Esperando a que Windows Security permita Morvane \xC2\xB7 reintento en 1s"},
      {DefenderBlockedText("game.dll", false),
       "Windows Defender blocked game.dll \xC2\xB7 follow the steps on screen"},
      // The name noted when no file was named reads in the player's language.
      {DefenderBlockedText("a game file", true),
       "Windows Defender bloque\xC3\xB3 un archivo del juego \xC2\xB7 sigue los pasos en pantalla"},
      {DefenderBlockedText("a game file", false),
       "Windows Defender blocked a game file \xC2\xB7 follow the steps on screen"},
      // A name is put in as it is, even when it looks like a hole.
      {DefenderBlockedText("x{1}.pak", false),
       "Windows Defender blocked x{1}.pak \xC2\xB7 follow the steps on screen"},
      {antibot::DetectionLine({"AutoClicker.exe", "automatic clicker"}, false),
       "AutoClicker.exe (automatic clicker)"},
      // Built-in reasons read in Spanish; a reason the build added stays as it was written.
      {antibot::DetectionLine({"AutoClicker.exe", "automatic clicker"}, true),
       "AutoClicker.exe (clic autom\xC3\xA1tico)"},
      {antibot::DetectionLine({"tool.exe", "season cheat"}, true), "tool.exe (season cheat)"},
      {GameClosedMessage({}, false), "The game was closed: disallowed software detected.\n\n"},
      {GameClosedMessage({{"a.exe", "macro recorder"}, {"{2}.exe", "speed hack"}}, false),
       "The game was closed: disallowed software detected.\n\n"
       "\xE2\x80\xA2 a.exe  (macro recorder)\n"
       "\xE2\x80\xA2 {2}.exe  (speed hack)\n"},
      {GameClosedMessage({{"a.exe", "macro recorder"}}, true),
       "El juego se cerr\xC3\xB3: se detect\xC3\xB3 software no permitido.\n\n"
       "\xE2\x80\xA2 a.exe  (grabador de macros)\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.expected);
  }
}

}  // namespace
}  // namespace morvane::flow
