// Keeps the shell library non-empty while its parts are being written.
