// Failure texts of the XML readers, formatted into one process-wide buffer and thrown.
#pragma once

class XmlScan;

// XmlError (all forms) → the message buffer, overwritten by the next XML error of the
// process; texts longer than the buffer are cut. Thrown as is: throw XmlError(...).
const char* XmlError(const char* message);
// "%s%s"
const char* XmlError(const char* message, const char* text);
// "%s in line %d column %d" with the scanner's position.
const char* XmlError(const char* message, const XmlScan* scan);
// "%s (%s) in line %d column %d"
const char* XmlError(const char* message, const char* item, const XmlScan* scan);
