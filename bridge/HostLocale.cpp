/*
 * Switches LC_CTYPE first and checks the codeset afterwards, because setlocale also succeeds for a
 * locale whose encoding is not UTF-8.
 */
#include "bridge/HostLocale.h"

#include <clocale>
#include <cstring>
#include <langinfo.h>

namespace bridge {

namespace {

constexpr const char* kUtf8Fallback = "C.UTF-8";

bool ctypeIsUtf8() {
    return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

} // namespace

bool selectUtf8Ctype() {
    if (std::setlocale(LC_CTYPE, "") && ctypeIsUtf8()) {
        return true;
    }
    return std::setlocale(LC_CTYPE, kUtf8Fallback) && ctypeIsUtf8();
}

} // namespace bridge
