// Reads the installation's SETUP.INI (at UpdateSession.SetupIniPath) into
// UpdateSession.InstallSettings.
#pragma once

#include <cstdint>

// Reads section SETUP completely and checks its syntax and limits. 1 when the file is
// valid; 0 after the one message that says why (the "INSTCMMN" box). Sets KeysOptional
// to 0 at the start and to 1 after the last required key; resets CurrentDisc before
// each list of installation files. The first failure ends the reading.
int LoadInstallSettings();

// The unsigned 64-bit decimal conversion of InstallSize values: the number prefix's
// digits (ScanNumberPrefix; none give 0) modulo 2^64; a minus negates in 64 bits.
uint64_t ParseUnsigned64(const char* text);
