// Stands in for a source folder that has no class yet.
