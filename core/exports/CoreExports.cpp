// Exported C functions of the core. Filled in as the exported interface lands.
#include "VeyraKeyManagerCore.h"
