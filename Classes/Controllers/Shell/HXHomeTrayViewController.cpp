#include "Classes/Controllers/Shell/HXHomeTrayViewController.h"

void HXHomeTrayViewController::clearSelection() {}
