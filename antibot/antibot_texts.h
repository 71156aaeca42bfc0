// Every text of the anti-bot monitor: the line of one detection and the reasons of its built-in
// table, in English and Spanish.
#pragma once

#include "platform/text.h"

namespace morvane::antibot::texts {

// --- anti-bot detections -----------------------------------------------------------------
// One line of the security panel: {1} the program's name, {2} the reason.
inline constexpr platform::Text kDetectionLine{"{1} ({2})", "{1} ({2})"};
// The reasons of the built-in table of disallowed programs. The table and the log carry the
// English form; a reason the build adds is shown as the build wrote it.
inline constexpr platform::Text kReasonMemoryEditor{"memory editor", "editor de memoria"};
inline constexpr platform::Text kReasonMemoryScanner{"memory scanner", "escáner de memoria"};
inline constexpr platform::Text kReasonSpeedHack{"speed hack", "truco de velocidad"};
inline constexpr platform::Text kReasonMacroRecorder{"macro recorder", "grabador de macros"};
inline constexpr platform::Text kReasonAutoClicker{"automatic clicker", "clic automático"};
inline constexpr platform::Text kReasonPacketEditor{"network packet editor",
                                                    "editor de paquetes de red"};
inline constexpr platform::Text kReasonCodeInjector{"code injector", "inyector de código"};
inline constexpr platform::Text kReasonGameBot{"game bot", "bot de juego"};
inline constexpr const platform::Text* kBuiltInReasons[] = {
    &kReasonMemoryEditor, &kReasonMemoryScanner, &kReasonSpeedHack,    &kReasonMacroRecorder,
    &kReasonAutoClicker,  &kReasonPacketEditor,  &kReasonCodeInjector, &kReasonGameBot,
};

}  // namespace morvane::antibot::texts
