#include "convert/serum2/SerumExportWriter.h"

namespace nemra::serumexport
{

void Writer::writeOscillator (int) {}
void Writer::writeNoise() {}
void Writer::writeSub() {}

} // namespace nemra::serumexport
