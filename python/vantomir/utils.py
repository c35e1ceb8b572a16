"""Text preprocessing: ``default_process`` lower-cases, trims and turns every
non-alphanumeric character into a space."""

from _vantomir import default_process

__all__ = ["default_process"]
