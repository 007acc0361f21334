// Shared set-up for the unit tests lives in tests/support/.
