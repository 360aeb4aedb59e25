// A detail header of the table room: its own files' and tests' alone.
#pragma once
