// An XML file loaded into memory with its scanner.
#include "xmlfile.h"

#include <cstdio>

#include "filehelp.h"
#include "fs.h"
#include "xmlerror.h"

// Reads the whole file into a heap buffer and builds the scanner on it, throwing at the first step
// that fails.
XmlFile::XmlFile(const char* path) {
  if (!fexist(path))
    throw XmlError("File not found : ", path);
  uint32_t size = fsize(path);
  if (size < 1)
    throw XmlError("File not found, len invalid : ", path);
  text_.reset(static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1)));
  if (!text_)
    throw XmlError("Out of memory error");
  FILE* f = fs_fopen(path, "rb");
  if (f == nullptr) {
    text_.reset();
    throw XmlError("File open error");
  }
  size_t got = 0;
  // A short read ends the loop without a throw; the terminator then follows the last byte read.
  while (got < size) {
    size_t n = std::fread(text_.get() + got, 1, size - got, f);
    if (n == 0)
      break;
    got += n;
  }
  std::fclose(f);
  text_.get()[got] = '\0';
  scanner_ = std::make_unique<XmlScan>(text_.get());
}
