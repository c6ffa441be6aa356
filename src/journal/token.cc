// Placeholder: filled in by the work that follows.
