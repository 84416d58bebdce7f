// The 2D-field project file (".tsro"): tagged UTF-8 text with the root element
// TessaroField2D holding one Field2DModel.
#pragma once

#include <cstdint>

#include "base/Strings.h"
#include "project/TemplateStore.h"
#include "workspaces/core/Field2DModel.h"

// Fills the document with the defaults, then reads the file into it. A file
// that cannot be opened leaves the defaults and no error. A defect of the file
// ends in model.errorText as "Строка N: ..." with the document holding what was
// read before it. Any other failure (exhausted memory) puts the defaults back
// and passes on. Template weights that match no stored template add a
// temporary template to the store.
void LoadFieldProject(Field2DModel& model, const WCHAR* path, TemplateStore& templates);

// Writes the document to a temporary file beside path and puts it in place of
// path only when every write and the close succeeded, so a failed save leaves
// the old file as it was. Returns the empty text on success, else the message
// to show: "Ошибка открытия файла" when the file cannot be created,
// "Неизвестная ошибка" when writing it failed, or why a name or a value cannot
// be saved (it would make a file that does not load).
// versionHigh and versionLow are the product version's two 32-bit words.
KVS::NarrowString SaveFieldProject(const Field2DModel& model, const WCHAR* path, uint32_t versionHigh,
                                   uint32_t versionLow, TemplateStore& templates);
