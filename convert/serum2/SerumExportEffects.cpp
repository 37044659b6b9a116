#include "convert/serum2/SerumExportWriter.h"

namespace nemra::serumexport
{

void Writer::writeRacks() {}

} // namespace nemra::serumexport
