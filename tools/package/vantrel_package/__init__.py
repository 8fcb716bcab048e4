"""Writers for the update package formats of the Vantrel updater."""
