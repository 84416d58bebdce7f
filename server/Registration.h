// The registration of one in-process COM class:
// HKEY_CLASSES_ROOT\CLSID\{class}, default value the description, and its
// subkey InprocServer32, default value the module path and ThreadingModel
// "Apartment". Every failing registry call is KVS::EWinRegestryOp; the keys
// opened are closed whatever happens, and values already written stay.
#pragma once

#include "platform/com/Com.h"

// Writes (or rewrites) the class's keys. A failed conversion of the class
// identifier to text is thrown as KVS::Exception with its code.
void RegisterInprocServer(const WCHAR* description, REFCLSID classId, const WCHAR* modulePath);
// Deletes InprocServer32, then the class key. A class that is not registered
// (or whose key has other subkeys) fails.
void UnregisterInprocServer(REFCLSID classId);
