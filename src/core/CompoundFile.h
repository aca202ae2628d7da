#pragma once

#include <QByteArrayView>

namespace qn {

// Whether `bytes` are a compound file (the container of an office suite's older formats,
// signed D0 CF 11 E0 A1 B1 1A E1) whose directory holds the streams "EncryptionInfo" and
// "EncryptedPackage": a .docx or .xlsx saved with a password, its zip encrypted inside.
// A compound file without them (a .doc or .xls of old) is not one. The directory is found
// through the file's allocation table; every field is read only after its place is
// checked to lie within the bytes, and the directory's chain is followed a bounded number
// of steps, so a loop in it ends the walk.
bool isPasswordProtectedOfficeFile(QByteArrayView bytes);

}  // namespace qn
