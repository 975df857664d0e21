#include "codec/codec_library.h"

#include "base/processor.h"
#include "codec/transform_tables.h"

void kavroInitializeLibrary() {
  krwSetupProcessorType(0);
  krwInitializeFloatingPoint();
  kavroInitializeTransformTables();
}

void kavroCloseLibrary() {}

void kavroInitializeTask() { krwInitializeFloatingPoint(); }

void kavroCloseTask() {}

void kavroInitializeTables() { kavroInitializeTransformTables(); }
