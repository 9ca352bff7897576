/*
 * Supplies the banner and version texts as string literals with static storage, so callers never
 * free them.
 */
#include "argmgr/banner.h"

#ifndef TAMRILL_VERSION
#error "TAMRILL_VERSION must be defined by the build"
#endif

const char* HelpBanner() {
    // The version is joined to its neighbours at compile time, so the macro must expand to a
    // quoted string literal.
    return "Kelvarine Tamrill, version " TAMRILL_VERSION
           "\n"
           "Copyright 1996-2026 Qel. This program and its documentation are the property\n"
           "of Qel. They are licensed, not sold, and may be used only as a licence from\n"
           "Qel allows; no part of them may be copied or passed on without it.\n"
           "\n"
           "Government users: Qel supplies this program to government bodies with\n"
           "restricted rights only. Its use, copying and release by such a body are\n"
           "bound by the terms of the licence granted by Qel.\n"
           "\n";
}

const char* HelpVersion() {
    return TAMRILL_VERSION;
}
