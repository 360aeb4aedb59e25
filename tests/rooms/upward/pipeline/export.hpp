// The pipeline header that the table file above wrongly includes.
#pragma once
