// The log lines of the signing-key list, shared by the update run and the self-update. Log
// lines are Spanish only; nothing here is shown in the window.
#pragma once

#include <string_view>

namespace morvane::integrity::texts {

// "lista de claves <serial> aceptada, valida hasta <YYYY-MM-DDTHH:MM:SSZ>"
inline constexpr std::string_view kLogKeyListAccepted =
    "lista de claves {1} aceptada, valida hasta {2}";
inline constexpr std::string_view kLogKeyListMalformed =
    "lista de claves con formato invalido, sigue la guardada";
inline constexpr std::string_view kLogKeyListBelowThreshold =
    "lista de claves sin las {1} firmas raiz necesarias, sigue la guardada";
// "lista de claves <serial> anterior a la guardada <serial>, sigue la guardada"
inline constexpr std::string_view kLogKeyListRolledBack =
    "lista de claves {1} anterior a la guardada {2}, sigue la guardada";
inline constexpr std::string_view kLogKeyListExpired =
    "lista de claves caducada el {1}, sigue la guardada";
// A list that could not be fetched for another reason than its absence.
inline constexpr std::string_view kLogKeyListUnavailable =
    "lista de claves no disponible ({1}), sigue la guardada";

}  // namespace morvane::integrity::texts
