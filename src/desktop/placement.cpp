// Filled by the settings record work.
