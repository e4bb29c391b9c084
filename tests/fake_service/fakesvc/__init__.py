"""Fake service: HTTP skeleton, state, control interface and one module per API area."""
