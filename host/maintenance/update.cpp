#include "maintenance/update.h"

void addUpdateStatus(Json&) {}
void registerUpdate(Router&) {}
void noteUpdateAtStart() {}
void sweepUpdateLeftovers() {}
int watchUpdate(const std::string&) { return 2; }
