#pragma once

#include <QString>

namespace tolvarin::core {

// The label of the serial queue running the calling code: a BackgroundSerialQueue's label on its
// thread, kMainQueueLabel on the application's main thread, and empty elsewhere.
QString currentQueueLabel();

// The main queue's label as log lines know it; the log formatter shows it as "main".
inline constexpr const char* kMainQueueLabel = "com.apple.main-thread";

// Gives the calling thread a queue label (done by BackgroundSerialQueue on its thread).
void setCurrentQueueLabel(const QString& label);

}  // namespace tolvarin::core
