// One object of a kind per process, for the Linux layer's helper threads. A forked child gets an
// object of its own: the parent's thread is not in it, and whatever the parent's object held
// (locks, queues) belongs to a thread the child does not have. The objects are kept, never freed,
// because their threads may outlive every static.
#pragma once

#include <unistd.h>

#include <vector>

namespace korvant {

template <typename T>
T& PerProcess() {
  static std::vector<T*>* all = new std::vector<T*>;
  static pid_t owner = 0;
  if (all->empty() || owner != ::getpid()) {
    all->push_back(new T);
    owner = ::getpid();
  }
  return *all->back();
}

}  // namespace korvant
