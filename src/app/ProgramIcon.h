// The program's icon (packaging/kestrill.svg at three sizes), from pixels decoded at build time.
#pragma once

#include <QIcon>

namespace kestrill {

QIcon ProgramIcon();

}  // namespace kestrill
