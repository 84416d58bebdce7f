// Self-registration of COM classes, shared by the program (its local server)
// and the computation server (its in-process classes): one class key under
// HKEY_CLASSES_ROOT\CLSID with its LocalServer32 or InprocServer32 subkey.
// Every failing registry call throws KVS::EWinRegestryOp; the keys opened are
// closed whatever happens, and values written before the failure stay. A
// failed conversion of the class identifier to text is thrown as
// KVS::Exception with its code.
#pragma once

#include "platform/com/Com.h"
#include "platform/win/WinTypes.h"

// Writes (or rewrites) {class}: (default) = description, and {class}\LocalServer32:
// (default) = modulePath, ThreadingModel = "Apartment".
void RegisterLocalServer(const WCHAR* description, REFCLSID clsid, const WCHAR* modulePath);
// Deletes {class}\LocalServer32, then {class}; a class key that still has
// other subkeys stays and the call throws.
void UnregisterLocalServer(REFCLSID clsid);

// The same with the subkey InprocServer32.
void RegisterInprocServer(const WCHAR* description, REFCLSID clsid, const WCHAR* modulePath);
void UnregisterInprocServer(REFCLSID clsid);
