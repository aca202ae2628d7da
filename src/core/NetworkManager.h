#pragma once

class QNetworkAccessManager;

namespace qn {

// The calling thread's network access manager: one per thread, made on first use and
// deleted when the thread ends. The main thread's one is the process-wide manager every
// service shares (it is deleted with the application object).
QNetworkAccessManager& networkAccessManager();

}  // namespace qn
