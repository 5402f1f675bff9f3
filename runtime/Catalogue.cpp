#include "runtime/Catalogue.h"

std::string ZORCatalogueText(const char* /*prefix*/, unsigned /*number*/, const char* dflt) {
  return dflt ? dflt : "";
}
