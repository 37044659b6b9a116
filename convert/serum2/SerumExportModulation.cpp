#include "convert/serum2/SerumExportWriter.h"

namespace nemra::serumexport
{

void Writer::writeLfos() {}
void Writer::writeMacros() {}
void Writer::writeScalars() {}
void Writer::writeSlots() {}

} // namespace nemra::serumexport
