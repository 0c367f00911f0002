// The installed and owned conditions of a retry handler.
#include "shared/genout.h"
#include "shared/libcxxutil/ut_retryhandler.h"

// Owned conditions leave the installed list before they are deleted, so that list never keeps a
// pointer to a deleted one. Whatever remains installed afterwards belongs to callers and is only
// warned about, not deleted.
RetryHandler::~RetryHandler() {
  for (LinkedListNode* node = _owned_conditions->head(); node != nullptr; node = node->next) {
    RetryCondition* condition = LinkedList<RetryCondition*>::valueOf(node);
    if (condition == nullptr) continue;
    uninstallCondition(condition);
    delete condition;
  }
  _owned_conditions->clear();
  delete _owned_conditions;
  if (_conditions->count() != 0) {
    gen_warning("Deleting RetryHandler, but it still has %d RetryConditions installed on it.\n",
                _conditions->count());
  }
  _conditions->clear();
  delete _conditions;
}

// The condition must not be null, because retryOp calls it unchecked.
bool RetryHandler::installCondition(RetryCondition* condition) {
  if (_conditions->findValue(condition) != nullptr) {
    gen_warning("Attempting to install a RetryCondition that is already installed.\n");
    return false;
  }
  _conditions->pushFront(condition);
  return true;
}

// Leaves the owned list alone: an owned condition that is uninstalled is still deleted by the
// destructor.
bool RetryHandler::uninstallCondition(RetryCondition* condition) {
  bool found = false;
  while (LinkedListNode* node = _conditions->findValue(condition)) {
    if (found)
      gen_warning("The same RetryCondition is installed multiple times in a RetryHandler.\n");
    _conditions->erase(node);
    found = true;
  }
  return found;
}

// When the installation fails, ownership is not taken by this call. The second check catches an
// owned condition that was uninstalled and is now offered again; a second entry would make the
// destructor delete it twice.
bool RetryHandler::installOwnedCondition(RetryCondition* condition) {
  if (!installCondition(condition)) return false;
  if (_owned_conditions->findValue(condition) != nullptr) {
    gen_warning(
        "Attempting to install a RetryCondition that is already installed into the owned "
        "list.\n");
    return false;
  }
  _owned_conditions->pushBack(condition);
  return true;
}
