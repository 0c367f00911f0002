// Objects deleted at exit: a process-wide registry, ordered by a float key, whose at-exit
// function deletes every registered object.
#pragma once

/// Base of objects that may be handed to the registry; deleting through it runs the derived
/// destructor.
class DeleteAble {
 public:
  virtual ~DeleteAble();

  /// Registers object for deletion at exit, after every entry with a key below or equal to
  /// order; installs zap_them with atexit on the first call. Registering one object twice
  /// deletes it twice: once is the caller's duty.
  static void registerAtExit(DeleteAble* object, float order);
  /// The at-exit function: deletes every registered object in key order (equal keys in
  /// registration order), skipping null ones, then forgets the registry.
  static void zap_them();
};
