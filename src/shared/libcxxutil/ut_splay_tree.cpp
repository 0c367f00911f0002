// The key-independent algorithms of the splay containers: top-down splay, linking a new
// node beside the root, unlinking the root and clearing along the thread.
#include <functional>

#include "shared/libcxxutil/ut_splay.h"

namespace {

// Equal keys order by node identity.
bool lower_address(const SplayLinks* a, const SplayLinks* b) {
  return std::less<const SplayLinks*>{}(a, b);
}

void thread_after(SplayLinks* node, SplayLinks* position) {
  node->next = position->next;
  position->next->prev = node;
  node->prev = position;
  position->next = node;
}

SplayLinks* rotate_right(SplayLinks* t) {
  SplayLinks* y = t->left;
  t->left = y->right;
  y->right = t;
  return y;
}

SplayLinks* rotate_left(SplayLinks* t) {
  SplayLinks* y = t->right;
  t->right = y->left;
  y->left = t;
  return y;
}

}  // namespace

void SplayTreeBase::attachHeader(SplayLinks* header) {
  _header = header;
  header->left = nullptr;
  header->right = nullptr;
  header->next = header;
  header->prev = header;
}

SplayLinks* SplayTreeBase::splay(const void* key, const SplayLinks* tie) {
  if (_root == nullptr) return _header;
  bool found = false;
  _root = splaySubtree(_root, key, tie, found);
  return found ? _root : _header;
}

// The rotations look at keys only; the tie decides the direction only at an equal key on
// the search path.
SplayLinks* SplayTreeBase::splaySubtree(SplayLinks* top, const void* key,
                                        const SplayLinks* tie, bool& found) const {
  SplayLinks assembly{};
  SplayLinks* left_end = &assembly;
  SplayLinks* right_end = &assembly;
  SplayLinks* t = top;
  for (;;) {
    int order = _compare(key, t);
    if (order == 0) {
      if (tie == nullptr || tie == t) {
        found = true;
        break;
      }
      order = lower_address(tie, t) ? -1 : 1;
    }
    if (order < 0) {
      if (t->left == nullptr) break;
      if (_compare(key, t->left) < 0) {
        t = rotate_right(t);
        if (t->left == nullptr) break;
      }
      right_end->left = t;
      right_end = t;
      t = t->left;
    } else {
      if (t->right == nullptr) break;
      if (_compare(key, t->right) > 0) {
        t = rotate_left(t);
        if (t->right == nullptr) break;
      }
      left_end->right = t;
      left_end = t;
      t = t->right;
    }
  }
  left_end->right = t->left;
  right_end->left = t->right;
  t->left = assembly.right;
  t->right = assembly.left;
  return t;
}

void SplayTreeBase::linkAtRoot(SplayLinks* node, const void* key) {
  ++_count;
  if (_root == nullptr) {
    node->left = nullptr;
    node->right = nullptr;
    thread_after(node, _header);
  } else {
    int order = _compare(key, _root);
    if (order > 0 || (order == 0 && lower_address(_root, node))) {
      node->left = _root;
      node->right = _root->right;
      _root->right = nullptr;
      thread_after(node, _root);
    } else {
      node->right = _root;
      node->left = _root->left;
      _root->left = nullptr;
      thread_after(node, _root->prev);
    }
  }
  _root = node;
}

void SplayTreeBase::unlinkRoot(const void* root_key) {
  SplayLinks* node = _root;
  --_count;
  node->prev->next = node->next;
  node->next->prev = node->prev;
  if (node->left == nullptr) {
    _root = node->right;
    return;
  }
  // Everything in the left subtree orders before the node, so the search runs right and
  // brings the subtree's largest node, which has no right child, to its top.
  bool found = false;
  _root = splaySubtree(node->left, root_key, node, found);
  _root->right = node->right;
}

void SplayTreeBase::destroyAll(Destroy destroy) {
  if (_root == nullptr) return;
  for (SplayLinks* node = _header->next; node != _header;) {
    SplayLinks* following = node->next;
    destroy(node);
    node = following;
  }
  _root = nullptr;
  _count = 0;
  attachHeader(_header);
}
