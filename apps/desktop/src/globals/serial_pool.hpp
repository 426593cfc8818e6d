// A pool whose work runs one piece at a time on a thread of its own name.
#pragma once

#include <QThreadPool>

namespace kestrava::globals {

// The name shows in a debugger's or a profiler's thread list; one thread keeps the pieces in
// the order they were given and never has two of them wait on each other.
class SerialPool : public QThreadPool {
  public:
    explicit SerialPool(const char* name) {
        setObjectName(name);
        setMaxThreadCount(1);
    }
};

}  // namespace kestrava::globals
