#' Bayesian quantile regression
#'
#' Fits a linear quantile regression at one or several quantile levels by
#' Gibbs sampling. The asymmetric Laplace likelihood is written as a normal
#' mixture with exponential mixing variables; the mixing variables, the
#' intercept and coefficients (by default jointly, see [vesk_control()])
#' and the scale are drawn from their full conditionals. A binary (0/1)
#' response is modelled through
#' latent utilities whose sign is the response; its coefficients describe
#' the quantiles of the latent utility. A censored response, given as a
#' [survival::Surv()] object, is modelled as a latent response known to
#' lie in an interval, redrawn in every sweep (Tobit quantile regression,
#' Yu and Stander 2007); its coefficients describe the quantiles of the
#' latent response. An ordinal response, given as an ordered factor with
#' three or more levels, is modelled as a latent response that falls
#' between cut-points (Rahman 2016); its coefficients and cut-points
#' describe the quantiles of that latent response.
#'
#' @section Scale: The draws and summaries report `scale`, the scale
#'   \eqn{s} of the asymmetric Laplace likelihood
#'   \eqn{\tau(1 - \tau)/s \exp(-\rho_\tau(y - \mu)/s)}{tau (1 - tau) / s exp(-rho_tau(y - mu) / s)}
#'   (in the response's units). The
#'   samplers draw its reciprocal, `sigma`, and the priors
#'   (`sigma_shape`, `sigma_rate`) and options (`sigma_init`,
#'   `sigma_fixed`) refer to that reciprocal.
#'
#' @section Response type: The response is taken as binary when it is
#'   logical, a factor with two levels (the second level is the positive
#'   outcome) or numeric with the values 0 and 1 only; otherwise it is
#'   continuous. `response` overrides the detection.
#'
#'   A response given as a [survival::Surv()] object is censored, in the
#'   conventions of [quantreg::crq()] and [survival::survreg()]: each row's
#'   response lies in an interval \eqn{(l_i, u_i]}{(l_i, u_i]}, a point
#'   where it was observed. With `Surv(time, status)` (type `"right"`) a
#'   row of status 0 lies above `time`; with `type = "left"` it lies at or
#'   below `time` (a value below a detection limit, or hours worked
#'   recorded as 0: `Surv(hours, hours > 0, type = "left")`). Type
#'   `"interval"` takes `Surv(time1, time2, status)` with status 0 (above
#'   `time1`), 1 (observed at `time1`), 2 (at or below `time1`) or 3 (in
#'   `(time1, time2]`), and `type = "interval2"` takes the two ends
#'   `Surv(lower, upper, type = "interval2")` with `NA` (or an infinite
#'   end) for an open side and equal ends for an observed row. Other types,
#'   such as `"counting"`, are an error. Limits may differ from row to row.
#'   The latent response \eqn{z_i = x_i'\beta + \epsilon_i}{z_i = x_i'beta + e_i},
#'   \eqn{\epsilon_i}{e_i} asymmetric Laplace, is drawn in every sweep from
#'   its full conditional, a normal truncated to the row's interval, and
#'   every other step takes it as the response; the scale is identified
#'   by the observed rows, so at least one row must be observed. An
#'   interval whose upper end is below its lower end (which
#'   [survival::Surv()] turns into a missing status, with a warning) and a
#'   row censored on both sides are errors; rows missing altogether go to
#'   `na.action`, as for any response. `response` must then be `"auto"`.
#'   `print()`, `summary()` and `plot()` say how many rows were censored,
#'   and [predict.vesk()] gives the quantiles of the latent response and of
#'   the observed (censored) one.
#'
#'   An ordered factor with three or more levels (see [ordered()]) is an
#'   ordinal response, its levels the categories \eqn{1, \dots, J}{1..J}
#'   in their order. Row \eqn{i}{i} is in category \eqn{j}{j} when its
#'   latent response \eqn{z_i = x_i'\beta + \epsilon_i}{z_i = x_i'beta + e_i},
#'   \eqn{\epsilon_i}{e_i} asymmetric Laplace at level \eqn{\tau}{tau},
#'   lies in \eqn{(\gamma_{j-1}, \gamma_j]}{(gamma_(j-1), gamma_j]}, with
#'   \eqn{\gamma_0 = -\infty}{gamma_0 = -Inf} and
#'   \eqn{\gamma_J = \infty}{gamma_J = Inf} (Rahman 2016). The latent
#'   scale is held at 1 and the first cut-point at 0, which identify the
#'   model; the free cut-points \eqn{\gamma_2 < \dots < \gamma_{J-1}}{gamma_2 < ... < gamma_(J-1)}
#'   are drawn by a random-walk Metropolis step on the logs of their gaps,
#'   each with a normal prior of mean 0 and variance 4, whose target
#'   integrates the latent responses out; two more such steps move the
#'   latent scale (intercept, coefficients and cut-points multiplied
#'   together) and its location (intercept and free cut-points shifted
#'   together), the directions in which the latent responses hold the
#'   chain back most. The steps adapt in the burn-in only. The chains start their cut-points where the model without
#'   predictors puts each category's share of the rows. The fit's draws
#'   hold the free cut-points as columns named by the levels they separate,
#'   `cut[low|mid]`, which the convergence diagnostics and warnings cover;
#'   the first, held at 0, is left out of them and named in the model's
#'   line of `print()` and `summary()`. The coefficients and cut-points are
#'   on the latent scale, whose units are those of an asymmetric Laplace
#'   error of scale 1: compare fits at one level, or their category
#'   probabilities ([predict.vesk()] with `type = "prob"`), rather than
#'   coefficients across levels. Every category must have rows (of
#'   positive weight); an empty level is an error (drop it with
#'   [droplevels()]). A factor with three or more levels that is not
#'   ordered is an error: make it an ordered factor. The latent scale and
#'   the first cut-point being held, `vesk_control()`'s `normalize`,
#'   `fix_first`, `fix_sigma` and `sigma_fixed` must keep their defaults,
#'   and `response` must be `"auto"`.
#'
#' @section Scaling: By default (`scale = TRUE`) the fit does not depend
#'   on the units of the data. Before sampling, each predictor column is
#'   centred at its mean and divided by its standard deviation and, for a
#'   continuous response, so is the response (as rstanarm's autoscaling
#'   and glmnet's standardisation do). Without an intercept nothing is
#'   centred and each is divided by its root mean square. The priors, and
#'   every hyperparameter given to [prior_normal()], [prior_lasso()] or
#'   [prior_adaptive_lasso()], then act on this standardised model: a
#'   coefficient's prior is on the change of the standardised response per
#'   standard deviation of its predictor, the intercept's prior on the
#'   standardised response at the predictors' means, and `sigma`'s prior
#'   on the reciprocal of the standardised scale. Every draw is mapped back
#'   exactly, so draws, summaries and predictions are always on the data's
#'   own scale: multiplying the response by 1000 multiplies the intercept,
#'   the coefficients and the scale by 1000 and changes nothing else.
#'   `scale = FALSE` samples the data as they are, and the priors then act
#'   on the data's own units. A censored response is standardised as a
#'   continuous one, its location and spread taken from one value per row
#'   (the observed value, the finite end of a row censored on one side,
#'   and for an interval with both ends finite its point nearest the
#'   median of all the rows' finite ends), and the ends of every row's
#'   interval with it. An interval far wider than the data on one side,
#'   such as (-1e6, 0.5], is then read by its inner end, as the censoring
#'   at 0.5 that it is in practice, so that its far end moves neither the
#'   standardisation nor the chains' start; the draws are exact for the
#'   intervals as given.
#'   The samplers form sums of weighted squares of each predictor; with
#'   `scale = FALSE` a predictor whose sum of
#'   (weighted) squares is beyond about 1e288 is an error, since those sums
#'   would overflow, while `scale = TRUE` fits it.
#'   The latent response of an ordinal response, like a binary one's, is
#'   not scaled: its scale is held by the model, and its cut-points are on
#'   that scale.
#'
#' @section Designs that can't be fitted: A constant predictor, a predictor
#'   that is an exact linear combination of others, or (under the normal
#'   prior) fewer rows than coefficients is an error that names the
#'   columns, as in [quantreg::rq()]. The penalised priors accept more
#'   coefficients than rows. A quantile level with fewer than one
#'   observation expected beyond it (`nobs * min(tau, 1 - tau) < 1`) is an
#'   error, and one with fewer than there are coefficients a warning: the
#'   data can hardly locate so extreme a quantile. The penalised
#'   coefficients of smooth terms have a proper prior, which identifies
#'   them as in mgcv's mixed-model form: they are left out of these counts
#'   and of the check for collinearity, and when it is they that outnumber
#'   the observations beyond a level, a warning says to give the smooth a
#'   smaller basis (`k`). A smooth whose variable is a function of a factor
#'   among the other terms is an error that names the factor, and one
#'   whose variable is nearly so (varies little within the factor's
#'   levels) a warning: the data can hardly tell the curve from the levels.
#'
#' @section Iterations: Each chain runs `iter` iterations and keeps every
#'   `thin`-th; the kept draws from iterations after `burnin` form the
#'   posterior sample. `iter` must be a multiple of `thin`. By default a
#'   chain runs 6000 iterations, and 24000 for a censored response, whose
#'   chains move more slowly: the latent values of its censored rows are
#'   drawn given the intercept and the scale, and these given the latent
#'   values, so the more rows are censored the less a sweep moves them. On
#'   AER's Affairs data, three rows in four censored at 0 (Tobit and
#'   interval readings, tau = 0.5, 0.75 and 0.9, `bench/affairs-mixing.R`
#'   in the package sources), 6000 iterations left the scale with an R-hat
#'   up to 1.02 and an effective sample size down to about 300 in five
#'   fits of six, 12000 still warned in one fit of six, and 24000 in none
#'   of twelve (R-hat at most 1.005, effective sample size at least about
#'   1300). A censored fit whose rows are mostly observed mixes well in
#'   fewer; give `iter` to run fewer.
#'
#'   By default `thin` is the smallest divisor of `iter` that keeps at most
#'   1000 draws a chain (5 for 6000 iterations and 1500 of burn-in: 900
#'   draws a chain, 3600 in all; 20 for 24000), as brms and rstanarm keep
#'   1000 a chain. Successive draws of a Gibbs sampler are correlated, so
#'   thinned draws lose less than their number: on Boston, Pima.tr and
#'   Affairs fits (`bench/thinning.R`), the default's 3600 draws kept 66 to
#'   99% of the bulk effective sample size of all the iterations (92 and
#'   96% at tau = 0.05 and 0.95 with Boston's 13 predictors, where the
#'   draws move slowly, and 99% for the binary fit) and 38 to 92% of the
#'   tail one, at least 451 (bulk) and 971 (tail) in every fit, none of
#'   which warned. Every method that computes per draw and row
#'   (`predict()`, `posterior_predict()`, `log_lik()`, `loo()`, ...) and
#'   the fit itself then need a fifth of the memory and time (a twentieth
#'   for a censored response). Give `thin = 1` to keep every iteration.
#'
#' @section Chains and convergence: By default four chains run at every
#'   quantile level, as in brms and rstanarm, each from its own starting
#'   values: coefficient \eqn{k} uniformly within
#'   \eqn{\pm s_y / s_{x_k}}{+-s_y/s_xk} of 0 (\eqn{s_y} the standard
#'   deviation of the response, 2 for a binary or ordinal one; \eqn{s_{x_k}}{s_xk}
#'   that of the predictor) and, under the normal prior, within two prior
#'   standard deviations (`2 * sqrt(beta_var)`), and `sigma` within a
#'   factor \eqn{e} of its default start. Chains that start apart let the
#'   rank-normalised R-hat, which `print()` and [summary.vesk()] always
#'   show, reveal a run that has not converged. `vesk()` itself raises an
#'   R warning, once per kind of problem and gathered over levels and
#'   chains, when an R-hat exceeds 1.01 or a bulk or tail effective sample
#'   size is below 400, when a numerical bound moved the fit and when the joint draw of the
#'   coefficients fell back to one-at-a-time updates; each names the
#'   levels and the remedy, and `print()` and `summary()` repeat them as
#'   lines. The warnings have class `"vesk_fit_warning"`;
#'   `suppressWarnings(vesk(...))` silences a fit.
#'
#' @section Reproducibility: The chains of every quantile level
#'   run one after another, or in parallel through \pkg{future.apply} when a
#'   parallel \pkg{future} plan is set (for instance
#'   `future::plan("multisession")`). Each chain gets its own L'Ecuyer-CMRG
#'   random-number stream, derived from R's generator at the call, so
#'   `set.seed()` before the call reproduces the fit exactly, whatever the
#'   plan. The streams take one draw from R's generator, and a fit leaves
#'   the generator in the same state under every plan (sequential,
#'   multisession, cluster or any other backend), so the random numbers
#'   drawn after a fit do not depend on the plan either. Any \pkg{future}
#'   backend serves, a cluster of machines included
#'   (`future::plan(future::cluster, workers = c("n1", "n2"))`); workers
#'   in processes of their own load vesk from the library this session
#'   loaded it from when that path exists on their machine (a shared file
#'   system), and otherwise the vesk of their own libraries. The samplers use R's
#'   generator, so two fits must never run at the same time in one R
#'   process; separate worker processes are fine.
#'
#'   An interrupt (Ctrl-C, Esc, or an IDE's stop button, which interrupts
#'   the session's process alone) stops a fit under every plan, and no
#'   worker goes on computing for it. Each job of a fit (a chain, or a
#'   shard's stage) tells the session as it starts which process runs it;
#'   when the fit ends early, by an interrupt or by an error from one of its
#'   jobs, the session interrupts the processes on its own machine that
#'   still run one of its jobs, and they stop within about a second. Under
#'   `plan(sequential)` the sampler in the session stops between two
#'   sweeps. Under `plan(multicore)` the forked processes that run the jobs
#'   end. Under `plan(multisession)`, and `plan(cluster)` with workers on
#'   this machine, the workers stop their jobs and the plan's workers are
#'   started afresh, as `future::plan()` starts them (a second or two as
#'   the next fit begins), so that the next fit finds free workers at once.
#'   Workers of `plan(cluster)` on other machines can't be reached:
#'   their jobs run on to their end, and their results are dropped, while
#'   the plan's workers are started afresh for the next fit. A job that an
#'   interrupt overtakes before it has told the session of its process (in
#'   the moment after it is sent, or while the session still sends other
#'   shards' data frames to their workers) runs on in the same way. A cluster of your own
#'   (`plan(cluster, workers = cl)`) is not started afresh: its workers on
#'   this machine stop their jobs and are free again, and those on other
#'   machines are free once their jobs end. Jobs that future.batchtools
#'   has submitted to a scheduler run on; cancel them through the
#'   scheduler (for Slurm, `scancel`).
#'
#' @section Case weights: `weights` are case weights as
#'   [quantreg::rq()] takes them: weight \eqn{w_i}{w_i} multiplies row
#'   \eqn{i}{i}'s check loss, so the fit's centre minimises
#'   \eqn{\sum_i w_i \rho_\tau(y_i - \mu_i)}{sum_i w_i rho_tau(y_i - mu_i)}.
#'   In the likelihood, row \eqn{i}{i} is asymmetric Laplace with scale
#'   \eqn{s / w_i}{s / w_i}, where \eqn{s}{s} (`scale`) is the scale of a row
#'   of weight 1 (for a binary response, so is its latent utility, and for
#'   an ordinal one its latent response). Every
#'   sampler takes weights under both coefficient updates. Each row is an
#'   observation of its own: a weight of 2 is not two observations, since
#'   it leaves the number of rows that inform `scale` as it is (the
#'   coefficients' posterior given the scale is that of the duplicated
#'   row). Weights must be finite and not negative; rows of weight 0
#'   contribute nothing, as in `rq()`: they are left out of the sampling
#'   (and of `nobs()`), but have fitted values. Weights that are all 1 give
#'   exactly the unweighted fit. The standardisation (see Scaling) uses
#'   the rows of positive weight, unweighted. [weights()] returns the
#'   weights; [log_lik()] and adjusted intervals (see [confint.vesk()])
#'   take them into account.
#'
#'   How they differ from `rq()`'s: weights multiply the log-likelihood
#'   (as brms's do), so their size matters, not only their ratios.
#'   `rq()`'s estimate is unchanged when every weight is multiplied by a
#'   constant. Here, for a continuous response, the scale absorbs such a
#'   factor except against the prior of `sigma`, which a factor far from 1
#'   makes informative: weights of 1e-8 leave a fit that follows its
#'   prior. For a binary or an ordinal response, whose latent scale is
#'   held, a row's weight is the rate of its latent error: the likelihood
#'   of weights 20 times those of 1 is that of coefficients (and
#'   cut-points) 20 times smaller, so the fit gives them about 20 times
#'   smaller, and the coefficients' prior, which is not rescaled, weighs
#'   more. Weights that count identical rows (frequencies)
#'   are better expanded into the rows they stand for. Weights whose mean
#'   over the rows of positive weight is below 1/5 or above 5 give a
#'   message that says so; divide them by that mean to weigh the data as
#'   as many observations as there are rows.
#'
#'   Weights so large that the samplers' sums of weighted squares would
#'   overflow are an error: a sum beyond about 1e288 of the weights, or of
#'   their squares over the median for the rows above the median (such a
#'   row draws the fit through it and enters the sums with about its weight
#'   squared), or of their squares for a binary response whose scale is
#'   held. So are weights whose mean is outside \[0.01, 100\] under
#'   `prior_*(clamp = TRUE)` or the adaptive lasso's guards, whose fixed
#'   bounds are set for rows of weight about 1. Positive weights that span
#'   more than a factor of about 1e6 strain the joint draw of the
#'   coefficients, which then warns that it fell back.
#'
#' @section Offsets: An offset is a known part of each row's location, added
#'   to the intercept, coefficients, group effects and smooths with a
#'   coefficient of 1, as in [stats::lm()], [stats::glm()] and lme4:
#'   `offset()` terms of the formula (`y ~ x + offset(log(exposure))`) and
#'   the `offset` argument, evaluated in `data` as `weights` are, are
#'   summed as [stats::model.offset()] sums them. Offsets must be finite (a
#'   missing one sends its row to `na.action`). A continuous response,
#'   \eqn{y_i = o_i + x_i'\beta + \epsilon_i}{y_i = o_i + x_i'beta + e_i}
#'   for offset \eqn{o_i}{o_i}, is sampled exactly as the response less its
#'   offset, and a censored one's interval ends are shifted by the offset
#'   likewise; under `scale = TRUE` it is the response less its offset that
#'   is standardised (see Scaling). The latent utility of a binary or
#'   ordinal response is not scaled, and its offset is on the latent scale:
#'   row \eqn{i}{i}'s latent value less its offset lies above
#'   \eqn{-o_i}{-o_i} where \eqn{y_i = 1}{y_i = 1}, and in
#'   \eqn{(\gamma_{j-1} - o_i, \gamma_j - o_i]}{(gamma_(j-1) - o_i, gamma_j - o_i]}
#'   for category \eqn{j}{j}, intervals of their own that the chains take
#'   (in the latent draws, the cut-points' moves and the marginal move), so
#'   the draws are exact; an offset that is the same on every row moves the
#'   intercept alone. `vesk_control()`'s `normalize` and `fix_first`, which
#'   rescale or pin a binary model's coefficients, contradict an offset's
#'   coefficient of 1 and are refused beside one. A sharded fit evaluates
#'   the offset in each shard's rows.
#'
#'   The fit keeps the data as they are, and its offsets: fitted values,
#'   residuals and every method that computes per row ([predict.vesk()],
#'   `fitted()`, `residuals()`, [posterior_predict()][vesk-predictive],
#'   [posterior_epred()][vesk-predictive],
#'   [posterior_linpred()][vesk-loo],
#'   [predictive_interval()][vesk-predictive], [log_lik()][vesk-loo],
#'   `loo()`, [pp_check()][vesk-predictive]) add them to the linear
#'   predictor. With `newdata` the offsets are new data's, as
#'   [stats::predict.lm()] and [stats::predict.glm()] take them: the
#'   formula's `offset()` terms are evaluated in `newdata`, and so is the
#'   `offset` argument given to `vesk()`, again: a variable it names that
#'   `newdata` lacks is looked for where the formula was made, as glm
#'   does, and is an error unless it has one value per row of `newdata`.
#'   A row whose offset is missing gives `NA`. `print()` and
#'   `summary()` name the offset, and `model.frame()` holds the argument's
#'   values as `"(offset)"`, as lm's does.
#'
#' @section Group terms: The formula may hold group (random-effect) terms
#'   in lme4's syntax, for grouped or longitudinal data: `(1 | g)` a random
#'   intercept per level of `g`, `(1 + x | g)` a correlated intercept and
#'   slope, `(1 + x || g)` uncorrelated ones, `(1 | g1) + (1 | g2)` crossed
#'   or nested grouping factors and `(1 | g1/g2)` nested ones. They are read
#'   by lme4's `findbars()` and `nobars()`. The effects of each group are
#'   normal with covariance \eqn{\Psi_t}{Psi_t} per term, given the prior
#'   of [prior_group()] (`group_prior`), and drawn in the same chains as the
#'   coefficients. Under `scale = TRUE` each column of a group term is
#'   divided by its standard deviation (not centred) before sampling, and
#'   the draws are mapped back to the data's scale. The draws hold each
#'   term's standard deviations and correlations (`sd_g__Intercept`,
#'   `cor_g__Intercept__x`), which the diagnostics and warnings cover; see
#'   [vesk-groups] for the group effects, [fixef()], [ranef()],
#'   [VarCorr()], the group-level coefficients of [coef.vesk()] and
#'   predictions with or without the group effects. A term needs at least
#'   two groups and fewer effects (groups by columns) than rows, as lme4
#'   asks; `vesk_control(group_draws = FALSE)` keeps only summaries of the
#'   group effects, for a fit with many groups. Group terms take every
#'   kind of response; with a binary or ordinal one the group effects are
#'   on the latent response's scale, which is held at 1, so that
#'   `vesk_control()`'s `normalize`, `fix_first`, `fix_sigma` and
#'   `sigma_fixed` must keep their defaults. Adjusted intervals are an
#'   error with group terms: their correction assumes independent rows.
#'
#' @section Smooth terms: The formula may hold smooth terms in mgcv's
#'   syntax: `s(x)`, `s(x, k = 10, bs = "cr")` for the bases that mgcv's
#'   `smooth2random()` takes ("tp", the default, "cr", "cs", "ps" and
#'   others), `s(x, by = f)` for a curve per level of the factor `f` (add
#'   `f` itself to the formula for the levels' offsets) and `t2(x, z)` for
#'   a surface; `te()` and `ti()` are refused (use `t2()`). Each smooth is
#'   built by mgcv (`smoothCon()`, its identifiability constraint
#'   absorbed) and written in mixed-model form (`smooth2random()`): its
#'   unpenalised columns (the linear part of a thin-plate spline,
#'   `s(x)_1`) are ordinary coefficients under `prior`; the coefficients
#'   of each penalty (`s_s(x)[1]`, ...) are normal with a variance of
#'   their own, whose square root (`sds_s(x)`) has the half-t prior of
#'   `smooth_prior` and is drawn in the same chains, so that the data
#'   choose how much each curve bends. Under `scale = TRUE` each penalty's
#'   columns are divided together by their root mean square over the rows,
#'   so that the prior's scale is in units of the response's spread, and
#'   the draws are mapped back. The standard deviations are in the draws,
#'   `summary()` and the diagnostics; the penalised coefficients are in the
#'   draws (`as.matrix()`) but not in the tables. Predictions at new data
#'   rebuild each smooth's columns with mgcv's `PredictMat()` (a row with
#'   a missing value of a smooth's variables gives `NA`, as a row with a
#'   missing predictor does);
#'   `plot(fit, type = "smooths")` draws the fitted quantile curves along
#'   each smooth. A binary response with smooth terms holds its latent
#'   scale, as with group terms. Adjusted intervals are refused with smooth
#'   terms: their correction assumes a vague prior.
#'
#' @section Sharded fits: For data too large for one chain, or for one
#'   machine, `shards = S` splits the rows of `data` into S shards, fits
#'   each shard on a \pkg{future} worker of its own with the prior raised
#'   to \eqn{1/S}{1/S}, and combines the shards' draws into one posterior by
#'   consensus Monte Carlo (Scott et al. 2016). The rows are split at random
#'   into shards of equal size, under R's generator (so `set.seed()`
#'   reproduces the split and the fit), or, when the formula has group
#'   terms, so that no group is split: rows that share a group of any
#'   grouping factor stay together, and crossed factors that join every row
#'   are an error. `data` may instead be a list (or a character vector) of
#'   shards, each a data frame or the path of a `.rds` or `.csv` file (read
#'   by `data.table::fread()` when data.table is installed, otherwise by
#'   [utils::read.csv()]); a file is read only by the worker of its shard
#'   (for its statistics, for its fit and, for a continuous response, for
#'   the recentring below), so that the rows never sit in one process.
#'   `subset`, `weights` and `offset` are evaluated in each shard's rows.
#'   The worker that reads a file for its statistics notes
#'   its rows, its columns and a fingerprint of every value read (a hash
#'   computed where the rows are read); each later reading compares what
#'   it reads with that note, so that a file changed during the fit
#'   (rewritten, replaced, or changed in place with its old modification
#'   time) is an error that names the shard and its file, not a fit of
#'   other rows. Leave the files as they are until `vesk()` returns.
#'
#'   Each shard is fitted by the chains of an ordinary fit (`iter`, `burnin`,
#'   `thin`, `chains` and `control` as given), one after another on its
#'   worker; the shards run in parallel under a parallel plan such as
#'   `future::plan("multisession")`, a cluster of machines, or a scheduler
#'   through future.batchtools (see `vignette("vesk")`). Under `scale = TRUE`
#'   every shard is standardised as the whole data would be: each worker
#'   computes its shard's column means and standard deviations, and the
#'   session pools them before the fits start.
#'
#'   The prior of each shard is the prior raised to \eqn{1/S}{1/S}, so that
#'   the S shards together hold it once. Under [prior_normal()] that is
#'   exact: `beta_var` is multiplied by S, `alpha_prec` divided by S (a flat
#'   intercept stays flat) and the Gamma(`sigma_shape`, `sigma_rate`) prior
#'   of `sigma` becomes Gamma((`sigma_shape` - 1) / S + 1, `sigma_rate` / S).
#'   Under [prior_lasso()] and [prior_adaptive_lasso()] `sigma` and the
#'   intercept are treated so too, but the penalty's hierarchy has no such
#'   power within its family: each shard's coefficients have, given their
#'   penalty, the Laplace prior of rate \eqn{\lambda/S}{lambda / S} (the
#'   conditional prior raised to \eqn{1/S}{1/S}, up to its normalising
#'   constant), made by dividing `rho_rate` by \eqn{S^2}{S^2}, while the
#'   gamma priors of \eqn{\delta}{delta} and \eqn{\rho}{rho} are kept
#'   whole in every shard. With group terms each group's effects lie in one
#'   shard, so their normal prior enters once, as it should; the prior of
#'   the terms' covariances (`group_prior`) is kept whole in every shard,
#'   as is the prior of an ordinal response's cut-points. Where a prior is
#'   kept whole it enters the combination S times; with many rows (and
#'   groups) a shard the data outweigh it.
#'
#'   Draw \eqn{j}{j} of chain \eqn{c}{c} of the combined fit is the average
#'   of draw \eqn{j}{j} of chain \eqn{c}{c} of every shard, weighted by the
#'   inverse of that shard's posterior covariance at the quantile level
#'   (over all its chains); the scale, the penalties and group standard
#'   deviations are averaged on the log scale, correlations on Fisher's z.
#'   The combination is exact when the shards' posteriors are normal, which
#'   with many rows a shard they nearly are (with 125,000 rows a shard the
#'   posterior medians of eight shards' combination, recentred as below,
#'   lay within 0.1 posterior standard deviations of the unsharded fit's,
#'   `bench/shards.R` in the package sources). Group effects are taken from their shard's draw.
#'
#'   For a continuous response without group terms the combined draws are
#'   then recentred on the whole data: the average of the shards' posteriors
#'   lies where the average of their estimates lies, and for the check loss,
#'   which is not smooth, that differs from the whole data's posterior by
#'   more than for a smooth likelihood (about 0.15 to 0.4 posterior standard
#'   deviations with 8 shards of 10^5 to 10^6 rows). Every posterior's
#'   draws average the gradient of its log density to zero; so the workers
#'   read their shards once more to compute the whole data's gradient of
#'   the working likelihood, averaged over 200 combined draws, and one
#'   Newton step with the combined posterior's covariance moves the draws
#'   (all by the same amount) to where it is zero. The prior's gradient,
#'   which a vague prior makes negligible at such sizes, is left out. The
#'   move, in posterior standard deviations, is in `fit$shards$shift`, and
#'   `print()` says "recentred".
#'   Smooth terms are refused: each shard would build its own basis.
#'
#'   The combined fit is a `"vesk"` fit: R-hat, effective sample sizes and
#'   the warnings are those of its combined chains. `print()` and `summary()`
#'   say that it is combined and from how many shards; `summary()` shows a
#'   row per shard (its rows, largest R-hat, smallest effective sample
#'   sizes, and the largest distance of its posterior medians from the
#'   combined ones in its own posterior standard deviations), and
#'   `fit$shards$diagnostics` holds every shard's diagnostics. `vesk()`
#'   warns when a shard's chains have not converged, and when the shards
#'   disagree more than their spread allows: when a shard's median of the
#'   intercept or a coefficient lies further from the combined median than
#'   `qnorm(1 - 0.0005 / (S * P))` of the shard's standard deviations (P
#'   the intercept and coefficients), a chance of 1 in 1000 for the whole
#'   fit when the shards agree. The standard deviations are the adjusted
#'   ones (see [confint.vesk()]) where they apply (a continuous response
#'   under the normal prior without group terms), since the posterior ones
#'   of the working likelihood understate how far the shards' medians
#'   scatter; the posterior ones otherwise. The combination
#'   is then unreliable: the shards may not be samples of the same rows
#'   (files split by date or region), or too small for their posteriors to
#'   be near normal. With data frames held in this session the fit holds
#'   the rows, in their order, and every method takes it. A fit of files
#'   holds none: [coef()], [summary()], [confint()] and [vcov()] (adjusted
#'   intervals too, from the sum of the shards' cross-products), `nobs()`
#'   and [predict()] with `newdata` work; methods that need the rows
#'   (`fitted()`, `residuals()`, [log_lik()], `loo()`, predictions without
#'   `newdata`) are errors that say so.
#'
#' @section No intercept: A formula without an intercept (`y ~ x - 1`)
#'   fixes the intercept at 0 through a prior of precision 1e10 around 0;
#'   such a fit reports no intercept.
#'
#' @param formula A model formula, as for [stats::lm()]: factors,
#'   interactions and transformations are allowed, and group terms such as
#'   `(1 + x | g)` (see Group terms).
#' @param tau Quantile level(s), strictly between 0 and 1.
#' @param data A data frame holding the variables of `formula`; or a list
#'   (or character vector) of shards, each a data frame or the path of a
#'   `.rds` or `.csv` file, for a sharded fit (see Sharded fits). The fit
#'   holds a large design's numeric columns, the response and the weights
#'   as the data frame's own vectors, which R copies before the data are
#'   changed; a data.table, whose columns `:=` and `set()` change in place,
#'   has those copied by the fit instead, at the memory of a copy of the
#'   design.
#' @param subset,na.action As for [stats::lm()]. Rows dropped for missing
#'   values are reported.
#' @param weights Optional case weights, one per row, evaluated in `data`
#'   as for [stats::lm()]: finite numbers of at least 0, not all 0 (see
#'   Case weights).
#' @param offset Optional offsets, one finite number per row, evaluated in
#'   `data` as for [stats::lm()] and added, with the formula's `offset()`
#'   terms, to each row's location (see Offsets).
#' @param prior The prior: [prior_normal()], [prior_lasso()] or
#'   [prior_adaptive_lasso()].
#' @param response `"auto"`, `"continuous"` or `"binary"`. A
#'   [survival::Surv()] response is censored and an ordered factor with
#'   three or more levels ordinal; both need `"auto"`.
#' @param iter Iterations per chain, burn-in included; by default 6000,
#'   and 24000 for a censored response (see Iterations).
#' @param burnin Iterations at the start of each chain that are discarded;
#'   by default a quarter of `iter`.
#' @param thin Keep every `thin`-th iteration; by default about 1000
#'   draws a chain are kept (see Iterations).
#' @param chains Number of independent chains per quantile level.
#' @param init Starting values shared by every chain, a list with `beta`
#'   (one value per coefficient, on the data's scale) and, for a binary
#'   or ordinal response, `alpha`; the samplers of a continuous or
#'   censored response take no starting intercept, and `alpha` is an error
#'   there. By default each chain draws its own (see Chains and
#'   convergence).
#' @param scale Standardise the predictors and a continuous response
#'   internally, so that the priors act on a unit-free model (see Scaling).
#' @param control Sampler options from [vesk_control()].
#' @param group_prior The prior of the group terms' covariances,
#'   [prior_group()] (see Group terms).
#' @param smooth_prior The prior of the smooth terms' standard deviations,
#'   made by [prior_group()]: half-t with `df` degrees of freedom and
#'   scale `scale` (see Smooth terms); by default `group_prior`.
#' @param shards The number of shards into which a sharded fit splits the
#'   rows of `data` (see Sharded fits); `NULL` or 1 for an ordinary fit. Left
#'   out when `data` is a list of shards.
#' @param ... Not used; any argument given here is an error.
#' @return An object of class `"vesk"`, with methods for [print()],
#'   [summary()], [coef()], [fitted()], [predict()], [plot()], [nobs()],
#'   [weights()], `sigma()`, `formula()`, `model.frame()` (see
#'   [vesk-model]), the generics of rstantools, bayesplot and generics
#'   ([posterior_predict()][vesk-predictive], [pp_check()][vesk-predictive],
#'   [rhat()][vesk-rhat], [tidy()][vesk-tidy], ...), `as.matrix()` and
#'   `as.array()` of the draws ([vesk-as-matrix]), and conversions for
#'   coda (`as.mcmc.list()`) and posterior (`as_draws()`). The response
#'   must not be among the predictors (`y ~ y + x` is an error); a
#'   variable removed from them is not among them (`Surv(y, obs) ~ . - obs`).
#' @examples
#' fit <- vesk(stack.loss ~ ., tau = c(0.25, 0.5, 0.75), data = stackloss,
#'             iter = 2000, burnin = 500)
#' coef(fit)
#' summary(fit)
#'
#' # a binary response with a lasso prior
#' pima <- MASS::Pima.tr
#' fit_b <- vesk(type ~ glu + bmi + age, tau = 0.5, data = pima,
#'               prior = prior_lasso(), iter = 2000, burnin = 500)
#' head(predict(fit_b, type = "link"))
#'
#' # a response censored from the left at 0 (Tobit)
#' set.seed(1)
#' d <- data.frame(x = runif(200, -2, 2))
#' d$y <- pmax(1 + 2 * d$x + rnorm(200), 0)
#' fit_c <- vesk(survival::Surv(y, y > 0, type = "left") ~ x, data = d,
#'               iter = 2000, burnin = 500)
#' fit_c
#' head(predict(fit_c, type = "observed"))
#'
#' # an ordinal response: housing satisfaction, one row per respondent
#' \donttest{
#' housing <- MASS::housing
#' people <- housing[rep(seq_len(nrow(housing)), housing$Freq), ]
#' fit_o <- vesk(Sat ~ Infl + Type + Cont, data = people, iter = 3000,
#'               burnin = 1000, chains = 2)
#' fit_o
#' predict(fit_o, newdata = housing[1:3, ], type = "prob")
#'
#' # a sharded fit: four shards combined by consensus Monte Carlo
#' set.seed(2)
#' big <- data.frame(x = rnorm(4000))
#' big$y <- 1 + big$x + rnorm(4000)
#' fit_s <- vesk(y ~ x, data = big, shards = 4, iter = 2000, chains = 2)
#' summary(fit_s)
#' }
#' @references Yu, K. and Stander, J. (2007). Bayesian analysis of a Tobit
#'   quantile regression model. Journal of Econometrics 137(1), 260-276.
#'
#'   Rahman, M. A. (2016). Bayesian quantile regression for ordinal
#'   models. Bayesian Analysis 11(1), 1-24.
#'
#'   Scott, S. L., Blocker, A. W., Bonassi, F. V., Chipman, H. A., George,
#'   E. I. and McCulloch, R. E. (2016). Bayes and big data: the consensus
#'   Monte Carlo algorithm. International Journal of Management Science and
#'   Engineering Management 11(2), 78-88.
#' @export
vesk <- function(formula, tau = 0.5, data, subset, weights, na.action,
                 offset, prior = prior_normal(),
                 response = c("auto", "continuous", "binary"),
                 iter = NULL, burnin = NULL, thin = NULL, chains = 4L,
                 init = NULL, scale = TRUE, control = vesk_control(),
                 group_prior = prior_group(), smooth_prior = group_prior,
                 shards = NULL, ...) {
  check_dots(...)
  call <- match.call()
  tau <- check_tau(tau)
  # Set only on the fits of a sharded fit's shards (see shards.R).
  shard <- attr(control, "shard")
  attr(control, "shard") <- NULL
  if (!inherits(prior, "vesk_prior"))
    stop_arg("'prior' must be made by prior_normal(), prior_lasso() or ",
             "prior_adaptive_lasso()")
  if (!inherits(control, "vesk_control"))
    stop_arg("'control' must be made by vesk_control()")
  if (!is.character(response) ||
      !all(response %in% c("auto", "continuous", "binary")))
    stop_arg("'response' must be \"auto\", \"continuous\" or \"binary\"")
  response <- response[1]
  scale <- check_flag(scale, "scale")
  group_prior <- check_group_prior(group_prior)
  smooth_prior <- check_group_prior(smooth_prior, "smooth_prior")
  # The data are evaluated once, here, and the frame is built from them.
  env <- parent.frame()
  if (!missing(data)) {
    env <- new.env(parent = env)
    env$.vesk_data <- data
    data <- NULL
  }
  listed <- is_shard_list(env$.vesk_data)
  if (!listed && !is.null(shards)) shards <- check_count(shards, "shards")
  if (is.null(shard) && (listed || isTRUE(shards > 1L))) {
    # an error in any shard leaves the generator as it was, the random
    # split's draws undone
    return(keeping_seed_on_error(sharded_fit(call, env, shards, list(
      formula = formula, tau = tau, prior = prior, response = response,
      iter = iter, burnin = burnin, thin = thin, chains = chains,
      init = init, scale = scale, control = control,
      group_prior = group_prior, smooth_prior = smooth_prior))))
  }

  # With group terms the frame holds every variable, the fixed part's
  # among them, and the fixed part goes on as a formula without them would.
  # With smooth terms, likewise, and the fixed part's parametric terms go
  # on as a formula of their own.
  grouped <- group_formula(formula)
  smooth <- smooth_formula(if (is.null(grouped)) formula else grouped$fixed)
  frame_call <- call
  if (!is.null(call$data)) frame_call$data <- quote(.vesk_data)
  if (!is.null(grouped)) frame_call$formula <- grouped$all
  if (!is.null(smooth))
    frame_call$formula <- smooth_frame_formula(if (is.null(grouped)) formula
                                               else grouped$all)
  frame <- model_frame(frame_call, env)
  check_response_apart(attr(frame, "terms"))
  fixed_frame <- if (!is.null(smooth)) frame_part(frame, smooth$parametric)
                 else if (is.null(grouped)) frame
                 else frame_part(frame, grouped$fixed)
  # The vectors of the data that the fit keeps are copied when the data
  # can be changed in place (see own_vector()).
  in_place <- writes_in_place(env$.vesk_data)
  resp <- response_of(fixed_frame, response,
                      declared_levels(fixed_frame, frame_call, env))
  resp$y <- own_vector(resp$y, in_place)
  if (!is.null(grouped) || !is.null(smooth))
    check_group_control(resp$type, control,
                        if (is.null(grouped)) "smooth" else "group")
  mcmc <- check_mcmc(iter %||% default_iter(resp$type), burnin, thin, chains)
  design <- design_of(fixed_frame, empty = !is.null(smooth),
                      as_columns = is.null(smooth), copy = in_place)
  weights <- own_vector(check_weights(stats::model.weights(frame), nrow(frame)),
                        in_place)
  offset <- frame_offset(frame)
  check_offset_model(offset, resp$type, control)
  groups <- if (!is.null(grouped)) group_terms(grouped$bars, frame)
  smooths <- if (!is.null(smooth)) smooth_terms(smooth$specs, frame)
  if (!is.null(smooths)) {
    design$x <- cbind(design$x, smooth_design(smooths, frame))
    smooth_frame <- frame
    # for plots along each smooth, the other variables held typical (the
    # offset argument's among them)
    smooth_data <- list(
      typical = typical_values(tryCatch(
        stats::get_all_vars(with_offset_variables(formula, call$offset),
                            env$.vesk_data %||% environment(formula)),
        error = function(e) frame)),
      ranges = variable_ranges(frame))
  }
  frame <- fixed_frame
  fixed_frame <- NULL
  note_weight_total(weights)
  na_action <- attr(frame, "na.action")
  # x is then held by this function alone, so that standardising it below
  # writes into it instead of copying it.
  x <- design$x
  design$x <- NULL
  check_size(x, mcmc)
  # Rows of weight 0 carry no check loss: they are left out of the
  # sampling, as they drop out of rq's fit, and kept for fitted values.
  # A continuous response is sampled less its offset (see offset.R).
  sampled <- sampled_data(x, offset_response(resp, offset), weights, offset)
  if (identical(shard$stage, "summary"))
    check_shard_rows(nrow(sampled$x), ncol(x) + design$intercept)
  # the latent response of a binary or ordinal one is not scaled: its
  # scale is held by the model
  binary <- resp$type %in% c("binary", "ordinal")
  censoring <- if (resp$type == "censored")
    censoring_of(resp, sampled$rows)
  ordinal <- if (resp$type == "ordinal") {
    check_ordinal_control(control)
    ordinal_settings(sampled$y, sampled$weights, length(resp$levels),
                     mcmc$burnin)
  }
  stats <- scaling_of(sampled$x, sampled$y, design$intercept, binary)
  nested <- if (!is.null(smooths))
    smooth_nesting(smooths, smooth_frame, design$terms)
  check_design(sampled$x, design$intercept, stats, prior$type != "normal",
               smooths, nested)
  if (!is.null(nested)) warn_smooth_nesting(nested)
  check_extreme_tau(tau, nrow(sampled$x),
                    ncol(x) - length(penalised_names(smooths)) + design$intercept,
                    smooths)
  scaling <- if (scale) stats else scaling_of(sampled$x, sampled$y,
                                               design$intercept, binary,
                                               standardise = FALSE)
  # A shard is standardised as the whole data are.
  if (!is.null(shard$scaling)) scaling <- shard$scaling
  check_bounds_weights(prior, sampled$weights)
  check_magnitudes(sampled$x, sampled$weights, scaling,
                   held = held_sigma(binary, prior, control), y = sampled$y)
  check_weight_ranges(sampled$weights, held_sigma(binary, prior, control))
  if (!is.null(groups)) check_group_sizes(groups, sampled$rows)
  routine <- routine_of_model(resp$type, prior$type, !is.null(groups),
                              !is.null(smooths))
  zscale <- if (!is.null(groups))
    shard$zscale %||% group_scaling(groups, sampled$rows, scale)
  if (identical(shard$stage, "rows"))
    return(list(x = x, y = resp$y, weights = weights, offset = offset,
                na.action = na_action, groups = groups, censoring = censoring))
  if (identical(shard$stage, "score"))
    return(shard_score(sampled$x, sampled$y, sampled$weights,
                       design$intercept, shard$centres))
  if (identical(shard$stage, "summary"))
    return(shard_summary_of(env$.vesk_data, sampled, x, resp, design, stats,
                            groups, prior, weights, censoring))
  # a shard's prior is the prior raised to 1 / shards
  if (!is.null(shard)) prior <- raise_prior(prior, shard$shards)
  if (!is.null(smooths)) {
    sscale <- smooth_scaling(sampled$x, smooths, TRUE, scale)
    scaling <- smooth_standardisation(scaling, smooths, sscale)
  }
  start <- initial_values(init, colnames(x), scaling, resp$type)
  # A binary or ordinal chain starts its intercept beside the offset's mean
  # unless told where.
  centre <- if (!is.null(sampled$offset) && design$intercept)
    -mean(sampled$offset)
  if (!is.null(centre) && is.null(init$alpha))
    start$alpha <- start$alpha + centre
  update <- update_of(control, nrow(sampled$x), ncol(x))

  # the chains of every level, level after level
  jobs <- list(chain = rep(seq_len(mcmc$chains), length(tau)),
               tau = rep(tau, each = mcmc$chains))
  scaled <- list(y = scale_response(sampled$y, scaling), type = resp$type)
  if (!is.null(censoring)) {
    scaled$lower <- scale_response(sampled$lower, scaling)
    scaled$upper <- scale_response(sampled$upper, scaling)
  }
  values <- sampler_values(routine, prior, control, scaled, design$intercept,
                           start, mcmc, scaling$y_scale)
  # the starts on the samplers' scale, against their ranges there
  if (!is.null(values$sigma_init))
    check_sigma_start(values$sigma_init, scaled$y, !is.null(control$sigma_init),
                      scaling$y_scale, dispersed = is.null(init))
  check_latent_start(init, sampled$x, scaling, resp$type, scaled$y)
  if (!is.null(ordinal)) values <- c(values, ordinal$values)
  if (!is.null(groups))
    values <- c(values, group_values(groups, sampled$rows, zscale,
                                     group_prior, mcmc$burnin))
  if (!is.null(smooths))
    values <- c(values, smooth_values(smooths, smooth_prior, mcmc$burnin))
  coefnames <- colnames(x)
  # The samplers' rows of the design. When they are all the rows, xs is x
  # itself: a matrix x is let go so that xs, standardised in place, holds
  # the design alone, and x is built again for the fit after the sampling.
  # The design goes to the standardisation referenced from nowhere (take()),
  # which is what lets it be written in place rather than copied. A small
  # design (below 2^16 values, half a megabyte) is kept instead and
  # standardised in a copy, which costs less than building it again. A
  # design kept as the data's columns is standardised as the samplers read
  # it, and stays the fit's.
  xs <- sampled$x
  sampled$x <- NULL
  every_row <- nrow(xs) == nrow(x)
  if (!scaling$identity) {
    if (every_row && !inherits(x, "vesk_columns") && design_size(x) >= 2^16)
      x <- NULL
    xs <- if (inherits(xs, "vesk_columns")) standardised_design(xs, scaling)
          else .Call("vesk_standardise", take("xs", environment()),
                     scaling$center, scaling$scale, PACKAGE = "vesk")
  }
  dispersal <- if (is.null(init)) init_dispersal(scaled, xs, design$intercept,
                                                 prior)
  if (!is.null(dispersal)) dispersal$alpha_centre <- centre
  progress <- progress_of(control$progress, length(jobs$tau), mcmc$iter,
                          parallel = use_future())
  # The copies of the response that the checks and statistics above left
  # to the collector are collected before a large design's chains run, so
  # that they do not lie beside the design and the chains' own vectors at
  # the height of the fit.
  if (design_size(xs) >= 2^22) invisible(gc(verbose = FALSE))
  results <- run_jobs(length(jobs$tau), chain_jobs(
    routine, scaled$y, xs, jobs$tau, values, mcmc, scaling,
    design$intercept, coefnames, update, dispersal, sampled$weights,
    progress, offset = sampled$offset,
    ordinal = if (!is.null(ordinal))
      c(ordinal[c("shares", "rate")], list(levels = resp$levels)),
    groups = if (!is.null(groups))
      list(terms = groups, zscale = zscale, y_scale = scaling$y_scale),
    smooths = if (!is.null(smooths))
      list(terms = smooths, zscale = sscale, y_scale = scaling$y_scale)))
  # The fit keeps the design on the data's scale, built again from the
  # model frame (arithmetic would not undo the standardisation exactly).
  # A large standardised design is collected first, so that the two are
  # never held together; the collection takes a moment beside such a fit.
  if (is.null(x) && is.null(shard)) {
    large <- design_size(xs) >= 2^22
    xs <- NULL
    if (large) invisible(gc(verbose = FALSE))
    x <- design_of(frame, empty = !is.null(smooths),
                   as_columns = is.null(smooths), copy = in_place)$x
    if (!is.null(smooths)) x <- cbind(x, smooth_design(smooths, smooth_frame))
  }
  smooth_frame <- NULL

  # Without group_draws the group effects' draws give way to their
  # summaries, level by level, once every chain of the level has run.
  keep_effects <- !isFALSE(control$group_draws)
  fits <- lapply(tau, function(t) {
    mine <- results[jobs$tau == t]
    effects <- if (!is.null(groups)) lapply(mine, `[[`, "effects")
    for (i in which(jobs$tau == t)) results[[i]]["effects"] <<- list(NULL)
    list(tau = t,
         chains = lapply(mine, `[[`, "draws"),
         accept = vapply(mine, function(r) r$accept %||% NA_real_, 0),
         bounds = do.call(rbind, lapply(mine, `[[`, "bounds")),
         fallbacks = sum(vapply(mine, `[[`, 0, "fallbacks")),
         cut_accept = if (!is.null(ordinal))
           vapply(mine, `[[`, 0, "cut_accept"),
         move_accept = vapply(mine, function(r) r$move_accept %||% NA_real_, 0),
         groups = if (keep_effects) effects,
         group_summary = if (!is.null(groups) && !keep_effects)
           summarise_effects(effects))
  })
  names(fits) <- format_tau(tau)

  fit <- structure(list(
    call = call,
    formula = if (is.null(grouped) && is.null(smooth))
                stats::formula(design$terms) else formula,
    terms = design$terms,
    xlevels = design$xlevels, contrasts = design$contrasts,
    na.action = na_action, tau = tau, response = resp$type,
    levels = resp$levels, censoring = censoring, prior = prior,
    control = control, routine = routine,
    update = update$name,
    intercept = design$intercept, coefnames = coefnames, scaling = scaling,
    iter = mcmc$iter, burnin = mcmc$burnin, thin = mcmc$thin,
    chains = mcmc$chains, fits = fits, x = x, y = resp$y, weights = weights,
    offset = offset,
    groups = if (!is.null(groups)) group_record(groups, zscale, group_prior),
    smooths = if (!is.null(smooths))
      c(smooth_record(smooths, sscale, smooth_prior), smooth_data)
  ), class = "vesk")
  # The diagnostics behind the warnings are kept for print() and summary();
  # a shard's fit leaves the warning to the fit of all the shards.
  fit$diagnostics <- if (is.null(shard)) warn_fit(fit)
    else convergence_all(fit, summary_columns(fit, "coef"))
  fit
}

# The rows that the samplers see: all of them without weights, else those
# of positive weight, with their weights (and a censored response's
# intervals, and a binary or ordinal one's offsets). A binary response must
# keep both outcomes among them, and a censored one an observed row: the
# observed rows identify the scale.
sampled_data <- function(x, resp, weights, offset = NULL) {
  keep <- if (is.null(weights)) rep(TRUE, nrow(x)) else weights > 0
  every <- all(keep)
  out <- list(x = if (every) x else x[keep, , drop = FALSE],
              y = if (every) resp$y else resp$y[keep],
              weights = if (every) weights else weights[keep], rows = keep)
  if (!is.null(offset) && resp$type %in% c("binary", "ordinal"))
    out$offset <- offset[keep]
  if (resp$type == "binary" && length(unique(out$y)) < 2L)
    stop_arg("a binary response must have both outcomes among the rows of ",
             "positive weight")
  if (resp$type == "ordinal") check_categories(out$y, resp$levels, every)
  if (resp$type == "censored") {
    out$lower <- resp$lower[keep]
    out$upper <- resp$upper[keep]
    if (!any(out$lower == out$upper))
      stop_arg(sprintf(paste(
        "a censored response must have observed rows: all %d rows%s are",
        "censored, so the scale of the likelihood can't be estimated"),
        length(out$y), if (every) "" else " of positive weight"))
  }
  out
}

routine_of_model <- function(type, prior, grouped = FALSE, smooth = FALSE) {
  paste0(if (type %in% c("binary", "ordinal")) "qrb_" else "qrc_",
         c(normal = "bqr", lasso = "l", adaptive_lasso = "al")[[prior]],
         switch(type, censored = "_cens", ordinal = "_ord", ""),
         if (grouped) "_re", if (smooth) "_s",
         if (!grouped && !smooth && type %in% c("continuous", "binary")) "_mcmc")
}

# An ordinal response's samplers hold the latent scale at 1 and leave the
# coefficients free: the first cut-point, held at 0, identifies the
# intercept, and the scale the cut-points' and coefficients' units. The
# binary model's other identifications are refused for it.
check_ordinal_control <- function(control) {
  if (isTRUE(control$normalize) || isTRUE(control$fix_first) ||
      !isTRUE(control$fix_sigma) || !identical(control$sigma_fixed, 1))
    stop_arg("an ordinal response holds the latent scale at 1 and the first ",
             "cut-point at 0; leave 'normalize', 'fix_first', 'fix_sigma' ",
             "and 'sigma_fixed' of vesk_control() at their defaults")
  invisible()
}

format_tau <- function(tau) paste0("tau=", vapply(tau, format, "", digits = 6))

# Draws that are not finite numbers are never passed on: they come from
# arithmetic that overflowed on data of extreme size, and every summary of
# them would be meaningless. Case weights enter that arithmetic as much as
# the data do, so a weighted fit is told to look at them too.
check_draws_finite <- function(draws, tau, scaling, weighted = FALSE) {
  bad <- colSums(!is.finite(draws)) > 0
  if (!any(bad)) return(invisible())
  remedy <- if (scaling$identity)
    "fit with scale = TRUE (the default), which standardises the data"
  else "rescale the predictors with extreme values or use prior_normal()"
  if (weighted)
    remedy <- paste(remedy, "and bring extreme case weights closer to 1")
  stop_arg(sprintf(paste(
    "the sampler's draws of %s became infinite or NaN at tau = %s: the",
    "data's values are too extreme for the arithmetic of the sampler; %s"),
    name_list(colnames(draws)[bad]), format(tau), remedy))
}

# Quantile levels that the data cannot locate. When fewer than one
# observation is expected below (or above) the quantile, its likelihood is
# flat in the intercept's direction and the fit would follow the prior
# alone; when fewer than there are coefficients, the fitted quantile can sit
# on one side of every observation and the chains wander. The coefficients
# counted are the unpenalised ones: a smooth's penalised coefficients have
# a proper prior, which identifies them. When it is those that outnumber
# the observations beyond the quantile, the smooths' bases are what is
# large, and the remedy is a smaller k. `smooths` are the fit's smooth
# terms (smooth_terms()), NULL for none.
check_extreme_tau <- function(tau, n, coefficients, smooths = NULL) {
  beyond <- n * pmin(tau, 1 - tau)
  side <- ifelse(tau < 0.5, "below", "above")
  k <- which(beyond < 1)
  if (length(k))
    stop_arg(sprintf(paste(
      "tau = %s is too extreme for %d observations: %s are expected %s that",
      "quantile, fewer than one, so the data can't locate it; use a less",
      "extreme tau or more data"),
      format(tau[k[1]]), n, format(beyond[k[1]], digits = 2), side[k[1]]))
  k <- which(beyond < coefficients)
  if (length(k))
    warning(sprintf(paste(
      "tau = %s is extreme for %d observations: only %s are expected %s that",
      "quantile, fewer than the %d %scoefficients, so the estimates lean on",
      "the prior and the chains may wander; check R-hat, or use a less",
      "extreme tau or more data"),
      format(tau[k[1]]), n, format(beyond[k[1]], digits = 2), side[k[1]],
      coefficients, if (length(smooths)) "unpenalised " else ""),
      call. = FALSE)
  penalised <- vapply(smooths, function(s) length(unlist(s$blocks)), 0L)
  k <- which(beyond >= coefficients & beyond < coefficients + sum(penalised))
  if (length(k)) {
    largest <- smooths[[which.max(penalised)]]
    warning(sprintf(paste(
      "the smooth terms' bases are large for %d observations: %s has %d",
      "penalised coefficients, and at tau = %s only %s observations are",
      "expected %s that quantile, fewer than the %d coefficients in all, so",
      "the curves lean on their prior and the chains may wander; check",
      "R-hat, or give %s a smaller basis (a lower k)"),
      n, largest$label, max(penalised), format(tau[k[1]]),
      format(beyond[k[1]], digits = 2), side[k[1]],
      coefficients + sum(penalised), largest$label), call. = FALSE)
  }
  invisible()
}

# .Fortran takes no long vectors: the design and the stored draws must each
# have fewer than 2^31 elements. Each says what to change: the design its
# columns, the stored draws (every thin-th iteration, burn-in included, of
# every column) 'thin' or 'iter'.
check_size <- function(x, mcmc) {
  limit <- .Machine$integer.max
  big <- function(v) format(v, big.mark = ",", scientific = FALSE)
  if (as.double(nrow(x)) * ncol(x) > limit)
    stop_arg(sprintf(paste(
      "the design would be too large: %s rows by %s columns make more than",
      "%s entries; use fewer columns, or split the rows into shards (see",
      "'shards')"),
      big(nrow(x)), big(ncol(x)), big(limit)))
  stored <- as.double(mcmc$iter %/% mcmc$thin)
  if (stored * ncol(x) > limit)
    stop_arg(sprintf(paste(
      "the stored draws would be too many: %s stored iterations (iter / thin,",
      "burn-in included) of %s columns make more than %s values; raise",
      "'thin' (to at least %s) or lower 'iter'"),
      big(stored), big(ncol(x)), big(limit),
      big(ceiling(as.double(mcmc$iter) * ncol(x) / limit))))
}

# The chains' shared starting values, on the samplers' scale. The
# samplers of a binary or ordinal response take a starting intercept; those
# of a continuous or censored one start it at 0 and take none, so
# 'init$alpha' is refused there rather than ignored.
initial_values <- function(init, names, scaling, type = "continuous") {
  beta <- rep(0, length(names))
  alpha <- 0
  if (!is.null(init)) {
    latent <- type %in% c("binary", "ordinal")
    if (!is.list(init) || is.null(names(init)) ||
        !all(names(init) %in% c("beta", if (latent) "alpha")))
      stop_arg(if (latent)
                 "'init' must be a list with elements 'beta' and/or 'alpha'"
               else sprintf(paste(
                 "'init' must be a list with element 'beta': the samplers",
                 "of a %s response take no starting intercept ('alpha' is",
                 "for a binary or ordinal one)"), type))
    if (!is.null(init$beta)) {
      if (!is.numeric(init$beta) || length(init$beta) != length(names) ||
          any(!is.finite(init$beta)))
        stop_arg(sprintf("'init$beta' must be %s, one per coefficient",
                         count_phrase(length(names), "finite number")))
      beta <- as.double(init$beta)
    }
    if (!is.null(init$alpha)) alpha <- check_finite(init$alpha, "init$alpha")
  }
  scale_init(beta, alpha, scaling)
}

# The values of a routine's inputs that do not change with the chain or
# the quantile level.
sampler_values <- function(routine, prior, control, resp, intercept, start,
                           mcmc, y_scale = 1) {
  y <- resp$y
  n_guards <- if (startsWith(routine, "qrb_al")) 18L else 16L
  guard <- prior$guard %||% TRUE
  if (length(guard) == 1L) guard <- rep(guard, n_guards)
  if (length(guard) != n_guards)
    stop_arg(sprintf("'guard' must have %d switches for a %s response",
                     n_guards, resp$type))
  spread <- mean(abs(y - stats::median(y)))
  values <- list(
    beta_var = prior$beta_var, sigma_shape = prior$sigma_shape,
    sigma_rate = prior$sigma_rate, sigma_power = prior$sigma_power,
    sigma_init = if (!is.null(control$sigma_init)) control$sigma_init * y_scale
                 else if (spread > 0) 1 / spread else 1,
    delta_init = prior$delta_init, rho_init = prior$rho_init,
    mh_step_init = control$mh_step_init,
    accept_target = control$accept_target,
    adapt_iter = control$adapt_iter %||% mcmc$burnin,
    clamp = isTRUE(prior$clamp), guard = as.integer(guard),
    use_invgauss = as.integer(isTRUE(prior$use_invgauss)),
    delta_shape = prior$delta_shape, delta_rate = prior$delta_rate,
    rho_shape = prior$rho_shape, rho_rate = prior$rho_rate,
    kappa_offset = prior$kappa_offset,
    alpha_mean = if (intercept) prior$alpha_mean else 0,
    alpha_prec = if (intercept) prior$alpha_prec else 1e10,
    normalize = control$normalize, fix_first = control$fix_first,
    norm_excl_alpha = control$norm_excl_alpha,
    fix_sigma = control$fix_sigma, sigma_fixed = control$sigma_fixed,
    beta_init = start$beta, alpha_init = if (intercept) start$alpha else 0
  )
  # a censored response's intervals, on the samplers' scale
  values$lower <- resp$lower
  values$upper <- resp$upper
  values <- values[!vapply(values, is.null, TRUE)]
  values[intersect(names(values), names(native_signatures[[routine]]))]
}

# The job of chain i (at level taus[i]) of a fit, made apart from vesk()'s
# frame so that a worker is sent what the chains read and not the data
# frame, the model frame and the rest.
chain_jobs <- function(routine, y, x, taus, values, mcmc, scaling, intercept,
                       names, update, dispersal, weights, progress, ordinal,
                       groups, smooths, offset = NULL) {
  for (v in ls()) force(get(v))
  function(i) {
    run_chain_job(routine, y, x, taus[i], values, mcmc, scaling, intercept,
                  names, update, dispersal, weights,
                  report = if (!is.null(progress)) progress(i),
                  ordinal = ordinal, groups = groups, smooths = smooths,
                  offset = offset)
  }
}

# One chain at one quantile level: the kept draws on the data's scale, the
# acceptance rate of the penalty-shape step, how often bounds acted and in
# how many sweeps a joint coefficient draw fell back. Without `dispersal`
# the chain starts from `values`; with it, from values drawn around them.
# `report`, from progress_of(), hears of the iterations done. An ordinal
# response's chain (`ordinal`: the shares of its categories, the rows'
# mean weight and its levels) starts its cut-points, and its dispersed
# intercept, from the model without predictors at tau (ordinal_start()),
# and adds the free cut-points to the draws and the cut-point step's
# acceptance rate. `offset` holds a binary or ordinal response's offsets,
# which its chains take.
run_chain_job <- function(routine, y, x, tau, values, mcmc, scaling,
                          intercept, names, update, dispersal = NULL,
                          weights = NULL, report = NULL, ordinal = NULL,
                          groups = NULL, smooths = NULL, offset = NULL) {
  if (!is.null(dispersal)) values <- disperse(values, dispersal)
  if (!is.null(ordinal)) {
    begin <- ordinal_start(ordinal$shares, ordinal$rate, tau)
    values$cut_init <- begin$cut_init
    if (!is.null(dispersal) && intercept)
      values$alpha_init <- values$alpha_init + begin$alpha
  }
  args <- do.call(native_args, c(list(routine, y, x, mcmc$iter, mcmc$thin),
                                 values, list(p = tau)))
  # a model rescaled to unit length in every sweep has no posterior for
  # the marginal move to keep
  proposals <- if (isTRUE(values$normalize == 1L)) 0L else update$proposals
  ran <- native_call(routine, args, update$blocked, update$relax, weights,
                     report, burnin = mcmc$burnin,
                     proposals = proposals %||% 0L, offset = offset)
  if (!is.null(report)) report(mcmc$iter)
  draws <- native_draws(routine, ran)
  kept <- seq_len(mcmc$iter %/% mcmc$thin) * mcmc$thin > mcmc$burnin
  orig <- unscale_draws(draws$alpha[kept], draws$beta[kept, , drop = FALSE],
                        draws$sigma[kept], scaling)
  colnames(orig$beta) <- names
  # The likelihood's scale is reported as such; the samplers draw its
  # reciprocal, sigma.
  out <- cbind(if (intercept) cbind(`(Intercept)` = orig$alpha), orig$beta,
               scale = 1 / orig$sigma)
  if (!is.null(draws$lambda2))
    out <- cbind(out, lambda2 = draws$lambda2[kept])
  if (!is.null(draws$kappa)) {
    # the penalised columns of smooths have no penalty scale
    free <- seq_len(length(names) - sum(values$smooth_ncol))
    kappa <- draws$kappa[kept, free, drop = FALSE]
    colnames(kappa) <- paste0("kappa[", names[free], "]")
    out <- cbind(out, kappa)
  }
  if (!is.null(draws$rho))
    out <- cbind(out, rho = draws$rho[kept], delta = draws$delta[kept])
  if (!is.null(ordinal))
    out <- cbind(out, cut_columns(draws$cut, kept, ordinal$levels))
  effects <- NULL
  if (!is.null(groups)) {
    grouped <- group_draws(draws$re[kept, , drop = FALSE],
                           draws$psi[kept, , drop = FALSE], groups$terms,
                           groups$zscale, groups$y_scale)
    out <- cbind(out, grouped$summary)
    effects <- grouped$effects
  }
  if (!is.null(smooths))
    out <- cbind(out, smooth_sd_draws(draws$sds[kept, , drop = FALSE],
                                      smooths$terms, smooths$zscale,
                                      smooths$y_scale))
  check_draws_finite(out, tau, scaling, weighted = !is.null(weights))
  list(draws = out, effects = effects,
       cut_accept = if (!is.null(ordinal)) utils::tail(draws$cut_accept, 1),
       accept = if (!is.null(draws$accept_rate)) utils::tail(draws$accept_rate, 1),
       move_accept = move_acceptance(attr(ran, "move")),
       bounds = bounds_acted(routine, values, attr(ran, "bounds_kept"),
                             nrow(x), ncol(x), mcmc$iter - mcmc$burnin),
       fallbacks = attr(ran, "fallbacks"))
}
